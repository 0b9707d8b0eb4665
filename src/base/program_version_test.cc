/*
 * Tests of the version reader over a small program image built by ProgramImage, whose offset
 * constants locate each header field. One test reads good images of both kinds, one damages a
 * single field per case and expects the exact reason, one cuts the image at every length, one
 * reads files on disk, and one round-trips the text form and checks the ordering.
 */
#include "base/program_version.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/program_image.h"
#include "support/test_dir.h"

namespace {

using namespace program_image;

// Folds success and failure into one string, so each case compares both the outcome and the
// reason.
std::string Read(std::string_view image) {
  std::string error;
  const std::optional<ProgramVersion> v = ReadProgramVersion(image, &error);
  return v ? ProgramVersionText(*v) : "none: " + error;
}

TEST(ReadProgramVersion, ReadsTheFixedFileInfoOfBothKindsOfImage) {
  EXPECT_EQ(Read(ProgramImage({1, 0, 0, 1})), "1.0.0.1");
  // The call with true builds the other kind of image the test's name refers to.
  EXPECT_EQ(Read(ProgramImage({1, 0, 0, 1}, true)), "1.0.0.1");
  // Each part is 16 bits: the high half of each 32-bit field comes first.
  EXPECT_EQ(Read(ProgramImage({65535, 2, 0, 65534})), "65535.2.0.65534");
}

TEST(ReadProgramVersion, DamagedOrForeignImagesHaveNone) {
  // A case names the damage, applies it to a fresh image, and gives the text Read must return.
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    const char* expected;
  } cases[] = {
      {"not MZ", [](std::string* i) { (*i)[0] = 'Z'; }, "none: not a Windows program (no MZ header)"},
      {"the PE header beyond the end", [](std::string* i) { Put32(i, 0x3C, 0xFFFFFFF0u); },
       "none: not a Windows program (no PE header)"},
      {"no PE signature", [](std::string* i) { (*i)[kPeHeader + 1] = 'X'; },
       "none: not a Windows program (no PE header)"},
      {"an optional header of another kind", [](std::string* i) { Put16(i, kOptionalHeader, 0x107); },
       "none: an optional header of unknown kind"},
      {"an optional header too short for the resource table",
       [](std::string* i) { Put16(i, kPeHeader + 20, 112 + 16); }, "none: no resource table"},
      {"two directories only", [](std::string* i) { Put32(i, kOptionalHeader + 108, 2); }, "none: no resource table"},
      {"no resources", [](std::string* i) { Put32(i, kOptionalHeader + 112 + 16, 0); }, "none: no resources"},
      {"more sections than allowed", [](std::string* i) { Put16(i, kSectionCount, 97); },
       "none: more than 96 sections"},
      {"the section table beyond the end", [](std::string* i) { Put16(i, kSectionCount, 96); },
       "none: the section table lies outside the file"},
      {"no section holds the resources", [](std::string* i) { Put16(i, kSectionCount, 0); },
       "none: a resource directory lies outside the file"},
      {"the section's data beyond the end", [](std::string* i) { Put32(i, kSectionTable + 20, 0x7FFFFF00); },
       "none: a resource directory lies outside the file"},
      {"an icon but no version", [](std::string* i) { Put32(i, kTypeDirectory + 16, 3); },
       "none: no version resource"},
      {"the version type as a name, not an ID",
       [](std::string* i) {
         // One named entry and no ID entry: the named one is skipped when ID 16 is wanted, so the
         // type level finds nothing.
         Put16(i, kTypeDirectory + 12, 1);
         Put16(i, kTypeDirectory + 14, 0);
       },
       "none: no version resource"},
      {"a directory of 65535 entries",
       [](std::string* i) { Put16(i, kTypeDirectory + 14, 0xFFFF); },
       "none: a resource directory with 65535 entries"},
      {"an empty directory", [](std::string* i) { Put16(i, kNameDirectory + 14, 0); },
       "none: a resource directory with 0 entries"},
      {"a subdirectory that is the root again",
       [](std::string* i) { Put32(i, kTypeDirectory + 20, 0x80000000u); },
       "none: a resource tree deeper than three levels"},
      {"a data entry where a subdirectory belongs",
       [](std::string* i) { Put32(i, kTypeDirectory + 20, kDataEntry - kResources); },
       "none: a resource entry without its subdirectory"},
      {"a subdirectory offset beyond the section",
       [](std::string* i) { Put32(i, kTypeDirectory + 20, 0xFFFFFFFFu); },
       "none: a resource directory lies outside the file"},
      {"the data entry beyond the section",
       [](std::string* i) { Put32(i, kLanguageDirectory + 20, 0x7FFFFFFF); },
       "none: the version resource's entry lies outside the file"},
      {"the version data outside every section", [](std::string* i) { Put32(i, kDataEntry, 0xFFFFFFF0u); },
       "none: the version resource is cut short"},
      {"the version data smaller than its head", [](std::string* i) { Put32(i, kDataEntry + 4, 91); },
       "none: the version resource is cut short"},
      {"another key", [](std::string* i) { (*i)[kVersionInfo + 6] = 'W'; },
       "none: the version resource is not VS_VERSION_INFO"},
      {"a wrong signature", [](std::string* i) { Put32(i, kFixedFileInfo, 0xFEEF04BC); },
       "none: the version resource holds no fixed file info"},
      {"no value", [](std::string* i) { Put16(i, kVersionInfo + 2, 0); },
       "none: the version resource holds no fixed file info"},
  };
  // Each case starts from a fresh image, so the damages never add up; the short optional header
  // fails because 128 is less than the 112 + 24 bytes a 64-bit header needs for the resource
  // entry.
  for (const Case& c : cases) {
    std::string image = ProgramImage({1, 2, 3, 4});
    c.damage(&image);
    EXPECT_EQ(Read(image), c.expected) << c.what;
  }
}

TEST(ReadProgramVersion, EveryShorterCopyOfTheImageHasNone) {
  const std::string image = ProgramImage({1, 2, 3, 4});
  // The image's bytes end with the version data, so every shorter prefix fails some bounds check
  // while the prefix of exactly this length still reads.
  const size_t needed = kVersionInfo + kVersionInfoBytes;
  for (size_t size = 0; size < needed; ++size) {
    EXPECT_FALSE(ReadProgramVersion(std::string_view(image).substr(0, size))) << size;
  }
  EXPECT_EQ(Read(std::string_view(image).substr(0, needed)), "1.2.3.4");
}

TEST(ReadProgramVersion, ReadsAFileOnDisk) {
  TestDir dir;
  // Trailing bytes after the image change nothing, since every read is by offset.
  WriteAll(dir / "launcher.exe", ProgramImage({1, 0, 0, 7}) + "data after the image");
  const std::optional<ProgramVersion> v = ReadProgramVersionOfFile(dir / "launcher.exe");
  ASSERT_TRUE(v);
  EXPECT_EQ(ProgramVersionText(*v), "1.0.0.7");
  std::string error;
  EXPECT_FALSE(ReadProgramVersionOfFile(dir / "missing.exe", &error));
  EXPECT_EQ(error, "cannot be opened");
  WriteAll(dir / "short.exe", "MZ");
  // Two bytes cannot hold the 64-byte DOS header, so the first read fails and is reported as no MZ
  // header.
  EXPECT_FALSE(ReadProgramVersionOfFile(dir / "short.exe", &error));
  EXPECT_EQ(error, "not a Windows program (no MZ header)");
}

TEST(ProgramVersionText, ReadsBackExactlyWhatItWrites) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.0.0.1", true},      {"0.0.0.0", true},     {"65535.65535.65535.65535", true},
      {"1.0.0", false},       {"1.0.0.1.", false},   {"1.0.0.1.0", false},
      {"65536.0.0.0", false}, {"01.0.0.1", false},   {"1..0.1", false},
      {"", false},            {"1.0.0.-1", false},   {"1.0.0.1 ", false},
      {"1,0,0,1", false},     {"100000.0.0.0", false},
  };
  for (const Case& c : cases) {
    ProgramVersion v;
    ASSERT_EQ(ParseProgramVersionText(c.text, &v), c.valid) << c.text;
    // Each accepted text must write back to exactly itself.
    if (c.valid) {
      EXPECT_EQ(ProgramVersionText(v), c.text);
    }
  }
  ProgramVersion lower, higher;
  ASSERT_TRUE(ParseProgramVersionText("1.0.65535.9", &lower));
  ASSERT_TRUE(ParseProgramVersionText("1.1.0.0", &higher));
  // The second part decides before the third is looked at: 0 < 1, so 1.0.65535.9 sorts below
  // 1.1.0.0.
  EXPECT_LT(lower, higher);
  EXPECT_FALSE(higher < lower);
}

}  // namespace
