// Deltas written as qvk writes them and rebuilt as the download program
// rebuilds them: the writer is the rebuild's fixture and the rebuild the
// writer's judge.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "package/delta_rebuild.h"
#include "package/delta_writer.h"
#include "package/qvk_file.h"
#include "package/qvk_writer.h"
#include "support/test_dir.h"

namespace fs = std::filesystem;

namespace {

// Small chunks, so that a few hundred KiB span several frames and windows.
constexpr uint32_t kChunk = 64 << 10;
// A margin of a quarter chunk: the four 300-byte insertions Edited makes shift later data by at
// most 1200 bytes, far less than 16 KiB, so each difference frame still finds its old bytes.
constexpr uint32_t kMargin = 16 << 10;

// Deterministic per seed; each 32-bit draw is cut to one char. Such bytes barely compress, so an
// entry of noise with no old copy ends up stored whole.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// `old` with scattered overwrites and insertions, about 1% of its bytes.
std::string Edited(std::string s, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 8; ++i) {
    // The offset stays below size - 600 so that a 300-byte overwrite stays inside the string; odd
    // rounds insert and grow it, even rounds overwrite in place, four of each.
    const size_t at = random() % (s.size() - 600);
    if (i % 2) s.insert(at, Noise(300, seed + i));
    else s.replace(at, 300, Noise(300, seed + i));
  }
  return s;
}

void WriteArchive(const fs::path& path, const std::vector<std::pair<std::u16string, std::string>>& entries) {
  WriteAll(path, QvkBuildArchive(entries));
}

// Each test builds its own System directory (base archive System.qvk and previous package
// Verpatch10001.qvk), the new entries' files under trees, the package as QvkWriter writes it, and
// the header carrying that package's size and SHA-256.
struct Fixture {
  TestDir dir;
  fs::path system = dir / "System";
  fs::path trees = dir / "trees";
  // 400 KiB spans seven 64 KiB chunks, so the difference has several frames and windows.
  std::string old_big = Noise(400 << 10, 1);
  std::string new_big = Edited(old_big, 2);
  std::string text;
  std::vector<DeltaInput> inputs;
  std::string package;  // the package qvk writes
  DeltaHeader header;

  Fixture() {
    fs::create_directories(system);
    fs::create_directories(trees);
    // 2000 similar lines compress well and have no old copy, so the manifest is stored compressed.
    for (int i = 0; i < 2000; ++i) text += "KEY" + std::to_string(i) + "\tdata/file" + std::to_string(i) + "\t10002\n";
    // Only the proxy line differs from the new link.ini, so link.ini becomes a difference against
    // the base archive.
    WriteArchive(system / "System.qvk", {{u"link.ini", "[common]\nproxy=http://a/\n"}});
    WriteArchive(system / "Verpatch10001.qvk", {{u"data/big.bin", old_big}, {u"PatchList.txt", ""}});
    WriteAll(trees / "big.bin", new_big);
    WriteAll(trees / "noise.bin", Noise(5000, 3));
    // Package order: by name, the manifest from memory.
    inputs = {
        {u"PatchList.txt", {}, text, "", u""},
        {u"data/big.bin", trees / "big.bin", "", "Verpatch10001.qvk", u"data/big.bin"},
        {u"data/noise.bin", trees / "noise.bin", "", "", u""},
        {u"link.ini", {}, "[common]\nproxy=http://b/\n", "System.qvk", u"link.ini"},
    };
    // The package is written from the same inputs in the same order, each entry's bytes read from
    // `file` or taken from `data` just as the DeltaInput says; the rebuild must reproduce exactly
    // these bytes.
    QvkMemoryFile file;
    QvkWriter writer(&file);
    for (const DeltaInput& in : inputs) {
      const std::string bytes = in.file.empty() ? in.data : ReadAll(in.file);
      writer.AddEntry(in.name, bytes.data(), bytes.size());
    }
    writer.Finish();
    package = file.bytes();
    // Versions 10002 from 10001 with base 10000 make Verpatch10001.qvk the one patch package a
    // difference may name.
    header.version = 10002;
    header.from = 10001;
    header.package_size = package.size();
    Sha256 hash;
    hash.Update(package.data(), package.size());
    EXPECT_TRUE(hash.Final(&header.package_sha256));
  }

  fs::path delta() const { return dir / "Verpatch10002.qvkd"; }
  // The output goes into download/, and Rebuild makes that directory first.
  fs::path out() const { return dir / "download" / "Verpatch10002.qvk"; }

  DeltaStats Write() {
    DeltaStats stats;
    std::string error;
    EXPECT_TRUE(WritePackageDelta(delta(), header, inputs, system, &stats, &error, kChunk, kMargin)) << error;
    return stats;
  }

  RebuildRequest Request() const {
    RebuildRequest request;
    request.delta = delta();
    request.system_dir = system;
    request.out = out();
    request.version = 10002;
    request.from = 10001;
    // DeltaArchiveNameAllowed accepts a patch package above base and not above from, so here only
    // version 10001.
    request.base = 10000;
    request.package_size = header.package_size;
    request.package_sha256 = header.package_sha256;
    return request;
  }

  RebuildStatus Rebuild(std::string* detail) {
    fs::create_directories(out().parent_path());
    return RebuildPackage(Request(), detail);
  }
};

TEST(PackageDelta, RebuildsThePackageByteForByteFromEachKindOfEntry) {
  Fixture f;
  const DeltaStats stats = f.Write();
  EXPECT_EQ(stats.differences, 2u);  // big.bin against the last package, link.ini against the base archive
  EXPECT_EQ(stats.compressed, 1u);   // the manifest
  EXPECT_EQ(stats.whole, 1u);        // noise without an old copy
  // The edits are some 2400 bytes, the noise 5000: the delta carries little more.
  EXPECT_LT(fs::file_size(f.delta()), 12000u);
  // The writer's byte count has to match what actually reached the disk.
  EXPECT_EQ(stats.bytes, fs::file_size(f.delta()));

  DeltaHeader header;
  std::string error;
  ASSERT_TRUE(ReadDeltaHeader(f.delta(), &header, &error)) << error;
  EXPECT_EQ(header.from, 10001u);
  EXPECT_EQ(header.entry_count, 4u);

  std::string detail;
  ASSERT_EQ(f.Rebuild(&detail), RebuildStatus::kRebuilt) << detail;
  // Byte-for-byte equality with the package, not just a kRebuilt status, is what proves every kind
  // of entry rebuilt.
  EXPECT_EQ(ReadAll(f.out()), f.package);
}

TEST(PackageDelta, AnEntryThatDoesNotShrinkIsStoredWhole) {
  Fixture f;
  // The old copy is unrelated noise: a difference would be no smaller.
  WriteArchive(f.system / "Verpatch10001.qvk", {{u"data/big.bin", Noise(400 << 10, 9)}, {u"PatchList.txt", ""}});
  const DeltaStats stats = f.Write();
  // Only link.ini still shrinks against its old copy; big.bin and noise.bin are both stored whole.
  EXPECT_EQ(stats.differences, 1u);
  EXPECT_EQ(stats.whole, 2u);
  std::string detail;
  ASSERT_EQ(f.Rebuild(&detail), RebuildStatus::kRebuilt) << detail;
  EXPECT_EQ(ReadAll(f.out()), f.package);
}

// Each case starts from a fresh fixture with a correct delta already written and changes one
// thing; every failure must come with a detail and leave no package behind.
TEST(PackageDelta, EveryFailureEndsWithoutAPackage) {
  const struct {
    const char* what;
    std::function<void(Fixture&)> change;
    RebuildStatus expected;
  } cases[] = {
      {"old package missing", [](Fixture& f) { fs::remove(f.system / "Verpatch10001.qvk"); },
       RebuildStatus::kOldCopyMissing},
      {"base archive entry missing",
       [](Fixture& f) { WriteArchive(f.system / "System.qvk", {{u"other.ini", "x"}}); },
       RebuildStatus::kOldCopyMissing},
      {"old copy changed by one byte",
       [](Fixture& f) {
         std::string changed = f.old_big;
         // A single bit flip keeps the entry's size but changes its SHA-256, which is what
         // separates kOldCopyChanged from kOldCopyMissing.
         changed[1000] ^= 1;
         WriteArchive(f.system / "Verpatch10001.qvk", {{u"data/big.bin", changed}, {u"PatchList.txt", ""}});
       },
       RebuildStatus::kOldCopyChanged},
      {"delta cut short",
       [](Fixture& f) {
         std::string d = ReadAll(f.delta());
         WriteAll(f.delta(), d.substr(0, d.size() - 10));
       },
       RebuildStatus::kDeltaDamaged},
      {"delta with bytes after its end",
       [](Fixture& f) { WriteAll(f.delta(), ReadAll(f.delta()) + "x"); }, RebuildStatus::kDeltaDamaged},
      {"not a delta", [](Fixture& f) { WriteAll(f.delta(), "<html>not found</html>"); },
       RebuildStatus::kDeltaDamaged},
      {"a delta for another package",
       [](Fixture& f) {
         // The delta is written for a wrong package hash and the header is then restored, so the
         // request carries the true hash while the delta's header claims another one.
         f.header.package_sha256[0] ^= 1;
         f.Write();
         f.header.package_sha256[0] ^= 1;
       },
       RebuildStatus::kDeltaDamaged},
      {"a reference to a package newer than its from-version",
       [](Fixture& f) {
         // The rename lets the writer read the old copy under the new name; the rebuild must
         // reject the name because 10003 is above the from-version 10001, even though the file is
         // present.
         fs::rename(f.system / "Verpatch10001.qvk", f.system / "Verpatch10003.qvk");
         f.inputs[1].old_archive = "Verpatch10003.qvk";
         f.Write();
       },
       RebuildStatus::kDeltaDamaged},
      {"a reference outside System",
       [](Fixture& f) {
         // The copy gives the writer a real file to read through "../System.qvk"; the rebuild must
         // refuse the name itself rather than follow it.
         fs::copy_file(f.system / "System.qvk", f.dir / "System.qvk");
         f.inputs[3].old_archive = "../System.qvk";
         f.Write();
       },
       RebuildStatus::kDeltaDamaged},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.Write();
    c.change(f);
    std::string detail;
    EXPECT_EQ(f.Rebuild(&detail), c.expected) << c.what << ": " << detail;
    EXPECT_FALSE(detail.empty()) << c.what;
    EXPECT_FALSE(fs::exists(f.out())) << c.what;
  }
}

TEST(PackageDelta, AFrameDamagedInTransitIsNeverTakenForThePackage) {
  Fixture f;
  f.Write();
  std::string d = ReadAll(f.delta());
  // Every tenth byte after the header in turn: each either fails to decode or
  // rebuilds a package that the published hash refuses.
  for (size_t at = 80; at < d.size(); at += d.size() / 10) {
    std::string damaged = d;
    // The header takes 64 bytes (8 magic, 4+4+4, 8 size, 32 hash, 4 count), so offset 80 already
    // falls in the first entry. XOR with 0x5A always changes the byte.
    damaged[at] ^= 0x5A;
    WriteAll(f.delta(), damaged);
    std::string detail;
    const RebuildStatus status = f.Rebuild(&detail);
    // A damaged archive name, entry name, old size or old hash reads as a reference to a copy that
    // is missing or different, so these statuses count as refusals too.
    EXPECT_TRUE(status == RebuildStatus::kDeltaDamaged || status == RebuildStatus::kWrongPackage ||
                status == RebuildStatus::kOldCopyMissing || status == RebuildStatus::kOldCopyChanged)
        << "byte " << at << ": " << detail;
    EXPECT_FALSE(fs::exists(f.out())) << "byte " << at;
  }
}

// Each case rebuilds a single entry against a three-chunk (192 KiB) old copy, with the package,
// size and hash recomputed for that entry.
TEST(PackageDelta, EntriesOfEveryShapeRebuild) {
  const std::string old = Noise(3 * kChunk, 20);
  const struct {
    const char* what;
    std::string bytes;
    // Passed to the writer per case; the rebuild learns it from the delta itself.
    uint32_t margin;
  } cases[] = {
      {"empty", "", kMargin},
      {"exactly two chunks, one byte changed", [&] { std::string s = old.substr(0, 2 * kChunk); s[5] ^= 1; return s; }(),
       kMargin},
      {"longer than the old copy by more than a margin", old + Noise(2 * kMargin, 21) + old.substr(0, 999), kMargin},
      {"much shorter than the old copy", old.substr(kChunk, 1000), kMargin},
      {"a margin wider than the chunk", Edited(old, 22), 2 * kChunk},
  };
  // Worked example for "much shorter": its single frame 0 has the window [0 - 16384, 65536 +
  // 16384), clipped to [0, 81920), which holds the old bytes 65536..66535 it was cut from.
  for (const auto& c : cases) {
    Fixture f;
    WriteArchive(f.system / "Verpatch10001.qvk", {{u"data/big.bin", old}, {u"PatchList.txt", ""}});
    f.inputs = {{u"data/big.bin", {}, c.bytes, "Verpatch10001.qvk", u"data/big.bin"}};
    f.package = QvkBuildArchive({{u"data/big.bin", c.bytes}});
    f.header.package_size = f.package.size();
    Sha256 hash;
    hash.Update(f.package.data(), f.package.size());
    ASSERT_TRUE(hash.Final(&f.header.package_sha256));
    DeltaStats stats;
    std::string error;
    ASSERT_TRUE(WritePackageDelta(f.delta(), f.header, f.inputs, f.system, &stats, &error, kChunk, c.margin))
        << c.what << ": " << error;
    std::string detail;
    ASSERT_EQ(f.Rebuild(&detail), RebuildStatus::kRebuilt) << c.what << ": " << detail;
    EXPECT_EQ(ReadAll(f.out()), f.package) << c.what;
  }
}

TEST(PackageDelta, AStopEndsTheRebuildAndKeepsTheDelta) {
  Fixture f;
  f.Write();
  const std::string delta = ReadAll(f.delta());
  // The callback counts calls: with stop_after 1 it turns true on the second call, with 5 on the
  // sixth.
  for (int stop_after : {1, 5}) {  // while old copies are checked, while the package is written
    int calls = 0;
    RebuildRequest request = f.Request();
    // Placed outside download/, so no directory has to be made first.
    request.out = f.dir / "out.qvk";
    request.stopped = [&] { return ++calls > stop_after; };
    std::string detail;
    EXPECT_EQ(RebuildPackage(request, &detail), RebuildStatus::kStopped) << stop_after << ": " << detail;
    EXPECT_FALSE(fs::exists(request.out));
    // A stopped rebuild must leave the delta untouched so that a later rebuild can use it again.
    EXPECT_EQ(ReadAll(f.delta()), delta);
  }
}

}  // namespace
