#include "base/file_names.h"

#include <gtest/gtest.h>

TEST(FileNames, EachKindOfFile) {
  Sha256Digest digest{};
  digest[0] = 0xab;
  digest[7] = 0x01;
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {PackageFileName(12003), "Verpatch12003.qvk"},
      {PackageFileName(9001), "Verpatch09001.qvk"},
      {PatchPackagePath(12003), "System/Verpatch12003.qvk"},
      {DeltaFileName(10002), "Verpatch10002.qvkd"},
      {RebuiltPackageName(10002), "Verpatch10002.qvk.rebuilt"},
      {OldProgramName("launcher.exe"), "launcher.old.exe"},
      {OldProgramName("noext"), "noext.old"},
      {ServedProgramName("downloader.exe", digest), "downloader-ab00000000000001.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}
