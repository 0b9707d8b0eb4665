// Placing what a run fetched: a package moved into System, a program swapped
// in, the leftovers of download/. Each file is hashed again right before it
// is moved, and read-only copies are replaced.
#include "download/placement.h"

#include <gtest/gtest.h>

#include "support/download_world.h"

namespace {

using namespace download_world;

// kPackage2 plays bytes that differ from the published kPackage1.
const std::string kPackage1 = Package(1);
const std::string kPackage2 = Package(2);

// Replacing the permissions with the read bits alone drops every write bit.
void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
}

// Returns a marker for an absent file, so one string comparison checks both contents and absence.
std::string Held(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) ? ReadAll(path) : std::string("(missing)");
}

// Builds the record a plan would hand over: a file matches it only when it holds exactly `bytes`.
PackageToFetch Record(VersionNumber v, const std::string& file_name, const std::string& bytes) {
  PackageToFetch p;
  p.version = v;
  p.file_name = file_name;
  p.size = bytes.size();
  p.sha256 = Digest(bytes);
  return p;
}

struct Placed {
  TestDir dir;
  fs::path root = dir / "installation";
  // A move_retry_ms of 0 means a refused rename is not retried; the null stop means the run is
  // never stopped.
  Installation installation{root, kBase, 0, nullptr};
  Placed() {
    fs::create_directories(root / "System");
    fs::create_directories(root / kDownloadDir);
  }
};

TEST(PlaceFile, MovesInOnlyThePublishedBytes) {
  const struct {
    const char* what;
    bool delta;               // the file is the package a delta rebuilt
    const char* in_download;  // what download/ holds under the package's name
    bool read_only_in_system; // System holds a read-only copy already
    PlaceOutcome::Kind kind;
  } cases[] = {
      {"the verified package is moved in", false, "published", false, PlaceOutcome::kPlaced},
      {"a package changed after it was verified stays out", false, "other", false, PlaceOutcome::kDamaged},
      {"a rebuilt package changed after its rebuild stays out", true, "other", false, PlaceOutcome::kDamaged},
      {"a read-only copy in System is replaced", false, "published", true, PlaceOutcome::kPlaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed p;
    const std::string name = PackageFileName(10001);
    // The "other" cases expect the rehash's message, so kPackage2 must pass the archive check and
    // fail only on size or digest.
    const std::string bytes = std::string(c.in_download) == "published" ? kPackage1 : kPackage2;
    WriteAll(p.root / kDownloadDir / name, bytes);
    if (c.read_only_in_system) {
      WriteAll(p.root / "System" / name, "a copy from a disc");
      MakeReadOnly(p.root / "System" / name);
    }
    Job job;
    job.package = Record(10001, name, kPackage1);
    // The delta file itself is never written: PlaceFile reads only the package's name, as it would
    // after a rebuild.
    if (c.delta) {
      job.rebuilds = job.package;
      job.package = Record(10001, DeltaFileName(10001), "the delta");
      job.from = kBase;
    }
    const PlaceOutcome placed = PlaceFile(p.installation, job);
    EXPECT_EQ(placed.kind, c.kind) << placed.problem;
    // A placed package leaves download/, since it is renamed rather than copied.
    if (c.kind == PlaceOutcome::kPlaced) {
      EXPECT_EQ(Held(p.root / "System" / name), kPackage1);
      EXPECT_EQ(Held(p.root / kDownloadDir / name), "(missing)");
    } else {
      EXPECT_NE(placed.problem.find("changed since it was verified"), std::string::npos) << placed.problem;
      // Only the kPlaced cases put a copy in System beforehand, so a damaged case must leave
      // System without one.
      EXPECT_EQ(Held(p.root / "System" / name), "(missing)");
    }
  }
}

TEST(SwapPrograms, SwapsInOnlyThePublishedBytes) {
  const std::string fresh = "new launcher";
  IndexedProgram program;
  program.installed_name = "launcher.exe";
  program.served_name = ServedProgramName("launcher.exe", Digest(fresh));
  program.size = fresh.size();
  program.sha256 = Digest(fresh);
  ReleaseIndex index;
  index.programs.push_back(program);
  const PackageToFetch fetched = Record(0, program.served_name, fresh);

  const struct {
    const char* what;
    std::string in_download;
    bool read_only_launcher;
    SwapOutcome::Kind kind;
    std::string launcher_after;
  } cases[] = {
      {"the verified program is swapped in", fresh, false, SwapOutcome::kSwapped, fresh},
      {"a read-only launcher is replaced", fresh, true, SwapOutcome::kSwapped, fresh},
      {"a program changed after it was verified is dropped", "new launcheR", false, SwapOutcome::kChanged,
       "old launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed p;
    WriteAll(p.root / "launcher.exe", "old launcher");
    if (c.read_only_launcher) MakeReadOnly(p.root / "launcher.exe");
    // The changed case differs in one letter, so it has the same size and only the digest
    // comparison catches it.
    WriteAll(p.root / kDownloadDir / program.served_name, c.in_download);
    const SwapOutcome swapped = SwapPrograms(p.installation, index, {fetched});
    EXPECT_EQ(swapped.kind, c.kind);
    EXPECT_EQ(Held(p.root / "launcher.exe"), c.launcher_after);
    // The download/ file goes in every case: renamed in when swapped, deleted when changed.
    EXPECT_EQ(Held(p.root / kDownloadDir / program.served_name), "(missing)");
    if (c.kind != SwapOutcome::kSwapped) {
      EXPECT_EQ(swapped.installed_name, "launcher.exe");
    }
  }
}

TEST(RemoveDownloadLeftovers, RemovesOnlyFilesOfOurs) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"Verpatch10001.qvk", true},           // a superseded package's partial file
      {"Verpatch10002.qvkd", true},          // a delta
      {"Verpatch10002.qvk.rebuilt", true},   // a rebuilt package
      {"launcher-0123456789abcdef.exe", true},
      {"downloader-fedcba9876543210.exe", true},
      {"Verpatch10001.qvk.bak", false},
      {"launcher.exe", false},
      {"notes.txt", false},
  };
  Placed p;
  for (const auto& c : cases) WriteAll(p.root / kDownloadDir / c.name, "bytes");
  // A read-only file of ours must still be removed.
  MakeReadOnly(p.root / kDownloadDir / "Verpatch10001.qvk");  // copied from a disc
  RemoveDownloadLeftovers(p.root);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(p.root / kDownloadDir / c.name), !c.ours) << c.name;

  // Nothing of another name left: download/ goes too.
  for (const auto& c : cases) {
    // Only our names may remain, so that the second call can empty download/ and remove it.
    if (!c.ours) fs::remove(p.root / kDownloadDir / c.name);
  }
  // Once this file of ours is removed, download/ is empty and goes too.
  WriteAll(p.root / kDownloadDir / "Verpatch10003.qvk", "bytes");
  RemoveDownloadLeftovers(p.root);
  EXPECT_FALSE(fs::exists(p.root / kDownloadDir));
}

}  // namespace
