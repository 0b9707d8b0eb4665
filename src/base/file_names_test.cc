/*
 * Table tests of the names: each writer against the exact text it must produce, then a list of
 * names against both recognisers, mixing real names with near misses in digits, case, length and
 * tails.
 */
#include "base/file_names.h"

#include <gtest/gtest.h>

TEST(FileNames, EachKindOfFile) {
  // Only the first and eighth bytes are set, so the served name shows both ends of its 16 hex
  // digits: "ab" then "01".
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
  // Each case's name was built when the table was filled; the loop only compares.
  for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

TEST(FileNames, OnlyNamesOfOursAreRecognized) {
  const struct {
    const char* name;
    bool package;   // IsPackageDownloadName
    bool launcher;  // IsServedProgramName(name, "launcher.exe")
  } cases[] = {
      {"Verpatch10002.qvk", true, false},
      {"Verpatch10002.qvkd", true, false},
      {"Verpatch10002.qvk.rebuilt", true, false},
      {"Verpatch123456.qvk", true, false},
      {"Verpatch1002.qvk", false, false},          // fewer than five digits
      {"Verpatch010002.qvk", false, false},        // a leading zero too many
      {"Verpatch10002.qvk.bak", false, false},
      {"Verpatch10002.QVK", false, false},
      {"Verpatch99999999999.qvk", false, false},   // no version has that many digits
      {"verpatch10002.qvk", false, false},
      {"Verpatch.qvk", false, false},
      {"launcher-0123456789abcdef.exe", false, true},
      {"launcher-0123456789ABCDEF.exe", false, false},
      {"launcher-0123456789abcde.exe", false, false},
      {"launcher-0123456789abcdefa.exe", false, false},
      {"launcher-0123456789abcdef.exe.tmp", false, false},
      {"downloader-0123456789abcdef.exe", false, false},
      {"launcher.exe", false, false},
      {"notes.txt", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPackageDownloadName(c.name), c.package) << c.name;
    // Served names are checked against "launcher.exe" only, so a well-formed name for
    // downloader.exe is still refused.
    EXPECT_EQ(IsServedProgramName(c.name, "launcher.exe"), c.launcher) << c.name;
  }
}
