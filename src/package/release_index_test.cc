/*
 * Checks the release index's reading and writing: a full index reads into every field and writes
 * back to the same bytes, and a program record without a file version keeps that absence. Each
 * malformed record is refused with its record line and exact message, and a refused parse leaves
 * the output untouched. It also checks NeededPackages and the UTC time conversions. The texts are
 * built from shared fragments (header, packages, delta, program), so each case differs from a
 * sound index in one or two records.
 */
#include "package/release_index.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Any 64 hex digits pass the SHA-256 check. One repeated digit makes the served program name
// predictable: its first 16 digits give launcher-aaaaaaaaaaaaaaaa.exe.
const std::string kHash = std::string(64, 'a');
// Base 1.0.0 and latest 1.0.2 read as 10000 and 10002, as the first test asserts. The serial is 7.
const std::string kHeader = "format\t1\nserial\t7\nbase\t1.0.0\nlatest\t1.0.2\n";
// A package file is named from its version. 1.0.1 must be Verpatch10001.qvk, as a refused case
// with a mismatched name shows.
const std::string kPackages =
    "package\t1.0.1\tVerpatch10001.qvk\t100\t" + kHash + "\npackage\t1.0.2\tVerpatch10002.qvk\t200\t" + kHash + "\n";
// The smallest sound index: needs names both packages, includes the latest, and each needed
// version has its package record.
const std::string kSound = kHeader + "needs\t1.0.1 1.0.2\n" + kPackages;
// A delta of 1.0.2 from 1.0.1, with the .qvkd file of its version. kSound holds a package record
// for 1.0.2, which a delta requires.
const std::string kDelta = "delta\t1.0.2\t1.0.1\tVerpatch10002.qvkd\t20\t" + kHash + "\n";
// The five fields an older qvk wrote, with no file version and no newline, so kProgram can append
// the version and the refused cases can append bad ones.
const std::string kOldProgram = "program\tlauncher.exe\tlauncher-aaaaaaaaaaaaaaaa.exe\t300\t" + kHash;
const std::string kProgram = kOldProgram + "\t1.0.0.1\n";
// A public key as trust records write it.
const std::string kKey = "BKO5EJwUP5dBozH/muIXQ0eTy4N2DoELRiEa0fjfMgdRKTPt8CRv9/KBPwKprJx8UwUJjX0DD7hmdwLgaFc9ACs=";

TEST(ParseReleaseIndex, ReadsASoundIndex) {
  // A leading comment line and CRLF endings are accepted. Expires, mirrors and the other records
  // follow the packages. The signature record only has to be last with two fields; its value is
  // not checked by the parser.
  const std::string text = "# published by qvk index\r\n" + kSound +
                           "expires\t2027-01-02T03:04:05Z\nmirror\thttps://cdn.example/game/\n"
                           "mirror\thttp://127.0.0.1:8080/p/\n" + kDelta + kProgram + "trust\trelease\t" + kKey + "\n"
                           "trust\troot\t" + kKey + "\nsignature\t0123456789abcdef\tAAAA\r\n";
  ReleaseIndex index;
  std::string error;
  ASSERT_TRUE(ParseReleaseIndex(text, &index, &error)) << error;
  EXPECT_EQ(index.serial, 7u);
  EXPECT_EQ(index.base, 10000u);
  EXPECT_EQ(index.latest, 10002u);
  EXPECT_EQ(index.needs, (std::vector<VersionNumber>{10001, 10002}));
  EXPECT_EQ(index.mirrors, (std::vector<std::string>{"https://cdn.example/game/", "http://127.0.0.1:8080/p/"}));
  ASSERT_NE(index.Find(10002), nullptr);
  EXPECT_EQ(index.Find(10002)->size, 200u);
  EXPECT_EQ(index.Find(10002)->file_name, "Verpatch10002.qvk");
  // 10003 is above the latest and has no record, so the binary search returns null.
  EXPECT_EQ(index.Find(10003), nullptr);
  int64_t expected = 0;
  // The expected seconds come from ParseUtcTime itself, so this checks only that the expires
  // record goes through it.
  ASSERT_TRUE(ParseUtcTime("2027-01-02T03:04:05Z", &expected));
  EXPECT_EQ(index.expires, expected);
  ASSERT_EQ(index.programs.size(), 1u);
  EXPECT_EQ(index.programs[0].served_name, "launcher-aaaaaaaaaaaaaaaa.exe");
  EXPECT_EQ(index.programs[0].size, 300u);
  ASSERT_TRUE(index.programs[0].version);
  EXPECT_EQ(ProgramVersionText(*index.programs[0].version), "1.0.0.1");
  EXPECT_EQ(index.trust_root.size(), 1u);
  EXPECT_EQ(index.trust_release.size(), 1u);
  ASSERT_NE(index.FindDelta(10002), nullptr);
  EXPECT_EQ(index.FindDelta(10002)->from, 10001u);
  EXPECT_EQ(index.FindDelta(10002)->size, 20u);
  // 1.0.1 has a package record but no delta record, so FindDelta returns null even though the
  // delta of 1.0.2 starts from 1.0.1.
  EXPECT_EQ(index.FindDelta(10001), nullptr);

  // Written again, it reads the same and writes the same bytes.
  const std::string written = FormatReleaseIndex(index);
  // The formatted text carries no signature record, and reparsing it must succeed.
  ReleaseIndex again;
  ASSERT_TRUE(ParseReleaseIndex(written, &again, &error)) << error;
  // Formatting the reparsed index must give the first output again: the bytes depend on the index
  // alone, not on the order of the input records.
  EXPECT_EQ(FormatReleaseIndex(again), written);
}

// A program record without FILE-VERSION reads with an empty version and is written back in the
// same five-field form.
TEST(ParseReleaseIndex, AProgramRecordOfAnOlderQvkHasNoVersion) {
  ReleaseIndex index;
  std::string error;
  ASSERT_TRUE(ParseReleaseIndex(kSound + kOldProgram + "\n", &index, &error)) << error;
  ASSERT_EQ(index.programs.size(), 1u);
  EXPECT_FALSE(index.programs[0].version);
  const std::string written = FormatReleaseIndex(index);
  EXPECT_NE(written.find(kOldProgram + "\n"), std::string::npos) << written;
}

TEST(ParseReleaseIndex, RefusesEveryMalformedLineWithItsNumber) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 0: no \"format\" record: not a release index"},
      {"serial\t1\n", "line 1: the first record is not \"format\""},
      {"format\t2\n", "line 1: format 2 is not format 1"},
      {"format\t1\nformat\t1\n", "line 2: a second \"format\" record"},
      {"format\t1\nserial\tx7\n", "line 2: the serial is not a decimal number of 1 to 18 digits"},
      {"format\t1\nserial\t1000000000000000000\n", "line 2: the serial is not a decimal number of 1 to 18 digits"},
      {"format\t1\nserial\t7\t8\n", "line 2: \"serial\" takes 1 field, not 2"},
      {"format\t1\nserial\t\t7\n", "line 2: an empty field (fields are separated by one tab)"},
      {"format\t1\nserial 7\n", "line 2: unknown record \"serial 7\""},
      {"format\t1\ndelete\tall\n", "line 2: unknown record \"delete\""},
      {"format\t1\nbase\t1.0\n", "line 2: \"1.0\" is not a version M.m.b"},
      {"format\t1\nbase\t1.10.0\n", "line 2: \"1.10.0\" is not a version M.m.b"},
      {"format\t1\nbase\t01.0.0\n", "line 2: \"01.0.0\" is not a version M.m.b"},
      {"format\t1\nexpires\t2027-02-29T00:00:00Z\n", "line 2: the expiry is not a time YYYY-MM-DDTHH:MM:SSZ"},
      {"format\t1\nexpires\t2027-01-01 00:00:00\n", "line 2: the expiry is not a time YYYY-MM-DDTHH:MM:SSZ"},
      {"format\t1\nmirror\tftp://x/\n", "line 2: a mirror is an http or https URL ending in /"},
      {"format\t1\nmirror\thttps://x\n", "line 2: a mirror is an http or https URL ending in /"},
      {"format\t1\nmirror\thttp://\n", "line 2: a mirror is an http or https URL ending in /"},
      {"format\t1\nmirror\thttps:///\n", "line 2: a mirror is an http or https URL ending in /"},
      {"format\t1\nserial\t" + std::string(1025, '1') + "\n", "line 2: a field longer than 1024 bytes"},
      {"format\t1\nneeds\t1.0.1  1.0.2\n", "line 2: \"\" is not a version M.m.b"},
      {"format\t1\npackage\t1.0.1\tVerpatch10002.qvk\t1\t" + kHash + "\n",
       "line 2: the file of version 1.0.1 is Verpatch10001.qvk, not Verpatch10002.qvk"},
      {"format\t1\npackage\t1.0.1\tVerpatch10001.qvk\t-1\t" + kHash + "\n",
       "line 2: the size is not a decimal number"},
      {"format\t1\npackage\t1.0.1\tVerpatch10001.qvk\t9999999999999999999\t" + kHash + "\n",
       "line 2: the size is above 1 TiB"},
      {"format\t1\npackage\t1.0.1\tVerpatch10001.qvk\t1\t" + kHash.substr(1) + "\n",
       "line 2: the SHA-256 is not 64 hex digits"},
      {"format\t1\npackage\t1.0.1\tVerpatch10001.qvk\t1\n", "line 2: \"package\" takes 4 fields, not 3"},
      {"format\t1\r\nserial\t1\rbase\t1.0.0\r\n", "line 2: a carriage return or zero byte inside the line"},
      {kSound + kPackages.substr(0, kPackages.find('\n') + 1), "line 8: a second package record for 1.0.1"},
      {kHeader + "needs\t1.0.1\n" + kPackages, "line 5: the latest version is not among the needed ones"},
      {kHeader + "needs\t1.0.2 1.0.2\n" + kPackages, "line 5: a version named twice"},
      {kHeader + "needs\t1.0.0 1.0.2\n" + kPackages, "line 5: 1.0.0 is not above the base and up to the latest"},
      {kHeader + "needs\t1.0.2 1.0.3\n" + kPackages, "line 5: 1.0.3 is not above the base and up to the latest"},
      {kHeader + "needs\t1.0.2\n" + kPackages.substr(kPackages.find('\n') + 1) + "", ""},  // sound
      {kHeader + "needs\t1.0.1 1.0.2\n" + kPackages.substr(kPackages.find('\n') + 1),
       "line 5: no package record for 1.0.1"},
      {"format\t1\nserial\t1\nbase\t1.0.2\nlatest\t1.0.2\nneeds\t1.0.2\n",
       "line 0: the latest version is not above the base"},
      {"format\t1\nbase\t1.0.0\nlatest\t1.0.1\nneeds\t1.0.1\n", "line 0: no \"serial\" record"},
      {"format\t1\ntrust\tadmin\t" + kKey + "\n", "line 2: a trust record is for root or release"},
      {"format\t1\ntrust\troot\t" + kKey.substr(4) + "\n", "line 2: not a public key (base64 of 65 bytes)"},
      {"format\t1\ntrust\troot\n", "line 2: \"trust\" takes 2 fields, not 1"},
      {"format\t1\nsignature\tx\ty\nserial\t1\n", "line 3: a record after the signature record"},
      {"format\t1\nsignature\tx\n", "line 2: \"signature\" takes 2 fields, not 1"},
      {"format\t1\nprogram\tgame.exe\tgame-aaaaaaaaaaaaaaaa.exe\t1\t" + kHash + "\n",
       "line 2: a program is launcher.exe or downloader.exe, not game.exe"},
      {"format\t1\nprogram\tlauncher.exe\tlauncher.exe\t1\t" + kHash + "\n",
       "line 2: the served name of launcher.exe is launcher-aaaaaaaaaaaaaaaa.exe, not launcher.exe"},
      {"format\t1\nprogram\tlauncher.exe\tlauncher-aaaaaaaaaaaaaaaa.exe\t" + std::to_string((256 << 20) + 1) +
           "\t" + kHash + "\n",
       "line 2: the size is above 256 MiB"},
      {"format\t1\n" + kProgram + kProgram, "line 3: a second record for launcher.exe"},
      {"format\t1\n" + kOldProgram + "\t1.0.0\n", "line 2: \"1.0.0\" is not a file version a.b.c.d"},
      {"format\t1\n" + kOldProgram + "\t1.0.0.65536\n", "line 2: \"1.0.0.65536\" is not a file version a.b.c.d"},
      {"format\t1\n" + kOldProgram + "\t1,0,0,1\n", "line 2: \"1,0,0,1\" is not a file version a.b.c.d"},
      {"format\t1\n" + kOldProgram + "\t1.0.0.1\tx\n", "line 2: \"program\" takes 5 fields, not 6"},
      {"format\t1\nprogram\tlauncher.exe\t1\t" + kHash + "\n", "line 2: \"program\" takes 5 fields, not 3"},
      {kSound + kDelta + kDelta, "line 9: a second delta record for 1.0.2"},
      {kSound + "delta\t1.0.2\t1.0.2\tVerpatch10002.qvkd\t20\t" + kHash + "\n",
       "line 8: a delta is from a version below its own"},
      {kSound + "delta\t1.0.2\t1.0.1\tVerpatch10002.qvk\t20\t" + kHash + "\n",
       "line 8: the delta of version 1.0.2 is Verpatch10002.qvkd, not Verpatch10002.qvk"},
      {kSound + "delta\t1.0.3\t1.0.2\tVerpatch10003.qvkd\t20\t" + kHash + "\n",
       "line 8: no package record for the delta's version"},
      {kSound + "delta\t1.0.2\t0.9.0\tVerpatch10002.qvkd\t20\t" + kHash + "\n",
       "line 0: the delta of 1.0.2 is from below the base"},
      {kSound + "delta\t1.0.2\t1.0.1\tVerpatch10002.qvkd\t20\n", "line 8: \"delta\" takes 5 fields, not 4"},
  };
  // Each case starts from an index with serial 99, so a refused parse can be seen to leave the
  // output unchanged.
  for (const Case& c : cases) {
    ReleaseIndex index;
    index.serial = 99;
    std::string error;
    const bool ok = ParseReleaseIndex(c.text, &index, &error);
    // An empty expected error means a sound case: the call must succeed and leave error empty.
    EXPECT_EQ(ok, c.error[0] == 0) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (!ok) {
      EXPECT_EQ(index.serial, 99u) << "a refused index changes nothing";
    }
  }
}

// Three hundred ascending packages survive the round trip, and Find's binary search reaches a
// record in the middle.
TEST(ParseReleaseIndex, ALongHistoryReadsBack) {
  ReleaseIndex index;
  index.serial = 1;
  index.base = 10000;
  for (VersionNumber v = 10001; v <= 10300; ++v) {
    index.needs.push_back(v);
    // Each package's size is set to its version, so the size found tells which record was found:
    // Find(10150) must give size 10150.
    index.packages.push_back({v, "Verpatch" + FiveDigitForm(v) + ".qvk", v, Sha256Digest{}});
  }
  index.latest = 10300;
  ReleaseIndex again;
  std::string error;
  ASSERT_TRUE(ParseReleaseIndex(FormatReleaseIndex(index), &again, &error)) << error;
  EXPECT_EQ(again.needs.size(), 300u);
  ASSERT_NE(again.Find(10150), nullptr);
  EXPECT_EQ(again.Find(10150)->size, 10150u);
}

// Versions at or below the base (0, 9000 and 10000) drop out. The latest is always kept, and the
// result is ascending and distinct.
TEST(NeededPackages, TheLatestAndWhatItsManifestNamesAboveTheBase) {
  // Signed manifest versions compare unsigned, as the launcher's checks do.
  EXPECT_EQ(NeededPackages(10003, {0, 9000, 10000, 10001, 10003}, 10000),
            (std::vector<VersionNumber>{10001, 10003}));
  // With an empty manifest only the latest remains.
  EXPECT_EQ(NeededPackages(10003, {}, 10000), (std::vector<VersionNumber>{10003}));
  // -1 converts to 0xFFFFFFFF, which is above the base. It is therefore kept and sorts after
  // 10003.
  EXPECT_EQ(NeededPackages(10003, {-1}, 10000), (std::vector<VersionNumber>{10003, 0xFFFFFFFFu}));
}

TEST(UtcTime, RoundTripsAndRefusesImpossibleDates) {
  // Both ends of the accepted range and a leap day format back to the exact text they were read
  // from.
  for (const char* t : {"1970-01-01T00:00:00Z", "2000-02-29T23:59:59Z", "2026-12-10T23:17:30Z", "9999-12-31T23:59:59Z"}) {
    int64_t s = -1;
    ASSERT_TRUE(ParseUtcTime(t, &s)) << t;
    EXPECT_EQ(FormatUtcTime(s), t);
  }
  int64_t s = 0;
  ASSERT_TRUE(ParseUtcTime("2026-12-10T23:17:30Z", &s));
  // A fixed moment pins the conversion to an absolute number of seconds, which a round trip alone
  // would not.
  EXPECT_EQ(s, 1796944650);
  // 2100 is no leap year, April has 30 days, and hour 24 is refused. The trailing Z is required,
  // and 1969 is before the range.
  for (const char* t : {"2100-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z",
                        "2026-01-01T24:00:00Z", "2026-01-01T00:00:00", "1969-12-31T23:59:59Z"}) {
    EXPECT_FALSE(ParseUtcTime(t, &s)) << t;
  }
}

}  // namespace
