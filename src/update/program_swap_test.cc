/*
 * Tests SwapProgram and TidyPrograms on a real temporary directory. DyingFiles lets a set number
 * of renames, replaces and deletes happen and then turns every later one into a no-op, so a swap
 * can be cut off after each step in turn. HeldFiles refuses renames that touch one path. The tests
 * check that a following TidyPrograms leaves a startable program and no old copy, that a refused
 * swap gives the name back, and that read-only files block neither the swap nor the tidy.
 */
#include "update/program_swap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_names.h"
#include "support/test_dir.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the data is on disk before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << data;
}

// As a copy from a disc: no write permission (on Windows the read-only
// attribute, which refuses deletion and replacement).
void MakeReadOnly(const fs::path& path) {
  // Replaces all permission bits, so every write bit is cleared.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
}

// The disk, until the process "dies" after `allowed` renames and deletes:
// every later one does nothing, as after a kill.
class DyingFiles : public SwapFiles {
 public:
  explicit DyingFiles(int allowed) : allowed_(allowed) {}
  bool Exists(const fs::path& path) override { return disk_.Exists(path); }
  // Step() runs first and counts even a refused operation, so the disk is untouched after the
  // cut-off, and steps() above allowed shows that one was attempted.
  bool Rename(const fs::path& from, const fs::path& to) override { return Step() && disk_.Rename(from, to); }
  bool Replace(const fs::path& from, const fs::path& to) override { return Step() && disk_.Replace(from, to); }
  bool Remove(const fs::path& path) override { return Step() && disk_.Remove(path); }
  int steps() const { return steps_; }

 private:
  bool Step() {
    ++steps_;
    return steps_ <= allowed_;
  }
  DiskSwapFiles disk_{0};
  int allowed_;
  int steps_ = 0;
};

TEST(ProgramSwap, KilledAtEachStepTheNextStartFindsAProgramAndTheNextSwapEndsNew) {
  const struct {
    const char* name;
    bool running;       // the program swaps itself
    bool leftover_old;  // an old copy an earlier swap left
  } cases[] = {{"running", true, false},
               {"running, old copy left", true, true},
               {"not running", false, false},
               {"not running, old copy left", false, true}};
  for (const auto& c : cases) {
    // Each round uses a fresh directory and allows one more step than the last, until a swap
    // completes. With allowed 0, even the first remove, rename or replace does nothing.
    for (int allowed = 0;; ++allowed) {
      TestDir dir;
      const fs::path installed = dir / "downloader.exe";
      const fs::path fresh = dir / "download" / "downloader-0123456789abcdef.exe";
      Write(installed, "old");
      Write(fresh, "new");
      if (c.leftover_old) Write(dir / "downloader.old.exe", "older");
      DyingFiles dying(allowed);
      const bool swapped = SwapProgram(dying, installed, fresh, c.running);
      if (!c.running) {
        // A program that does not run is there at every step.
        EXPECT_TRUE(fs::exists(installed)) << c.name << ", " << allowed << " steps";
      }
      // The swap was cut off exactly when it attempted more steps than allowed; it must then
      // report failure, and success otherwise.
      const bool killed = dying.steps() > allowed;
      EXPECT_EQ(swapped, !killed) << c.name << ", " << allowed << " steps";

      // The next start of either program.
      DiskSwapFiles disk(0);
      // Tidying uses the unrestricted disk, as a new process would.
      TidyPrograms(disk, dir.path());
      const std::string now = ReadAll(installed);
      EXPECT_TRUE(now == "old" || now == "new") << c.name << ", " << allowed << " steps: " << now;
      EXPECT_FALSE(fs::exists(dir / "downloader.old.exe")) << c.name << ", " << allowed << " steps";
      if (!killed) {
        EXPECT_EQ(now, "new") << c.name;
        break;
      }
      // The next update swaps again and ends with the new program.
      if (fs::exists(fresh)) {
        ASSERT_TRUE(SwapProgram(disk, installed, fresh, c.running)) << c.name << ", " << allowed << " steps";
        EXPECT_EQ(ReadAll(installed), "new");
      }
      // Bounds the loop: a swap still being cut off at ten allowed steps fails the test instead of
      // looping forever.
      ASSERT_LT(allowed, 10) << "the swap never ended";
    }
  }
}

// The disk, but a file held by a scanner: renames to or from it are refused.
class HeldFiles : public DiskSwapFiles {
 public:
  // A retry time of 0 makes a refused rename fail at once.
  explicit HeldFiles(fs::path held) : DiskSwapFiles(0), held_(std::move(held)) {}
  bool Rename(const fs::path& from, const fs::path& to) override {
    // Only renames are refused; Exists, Replace and Remove reach the disk.
    return from != held_ && to != held_ && DiskSwapFiles::Rename(from, to);
  }

 private:
  fs::path held_;
};

TEST(ProgramSwap, ARefusedSwapOfTheRunningProgramGivesItsNameBack) {
  TestDir dir;
  const fs::path installed = dir / "downloader.exe";
  const fs::path fresh = dir / "download" / "downloader-0123456789abcdef.exe";
  Write(installed, "old");
  Write(fresh, "new");
  HeldFiles files(fresh);
  // Setting the running program aside succeeds, the move of fresh is refused, and SwapProgram
  // renames the old copy back.
  EXPECT_FALSE(SwapProgram(files, installed, fresh, true));
  EXPECT_EQ(ReadAll(installed), "old");
  EXPECT_FALSE(fs::exists(dir / "downloader.old.exe"));
  EXPECT_EQ(ReadAll(fresh), "new");
}

TEST(ProgramSwap, AMissingProgramComesBackFromItsOldCopy) {
  TestDir dir;
  // The launcher exists only as its old copy, and the downloader has no old copy; the downloader
  // must stay untouched.
  Write(dir / "launcher.old.exe", "old launcher");
  Write(dir / "downloader.exe", "downloader");
  DiskSwapFiles disk(0);
  TidyPrograms(disk, dir.path());
  EXPECT_EQ(ReadAll(dir / "launcher.exe"), "old launcher");
  EXPECT_FALSE(fs::exists(dir / "launcher.old.exe"));
  EXPECT_EQ(ReadAll(dir / "downloader.exe"), "downloader");
  EXPECT_EQ(OldProgramName("launcher.exe"), "launcher.old.exe");
}

TEST(ProgramSwap, ReadOnlyProgramsAndOldCopiesAreReplacedAndRemoved) {
  const struct {
    const char* name;
    const char* read_only;  // the file made read-only
    bool swap;              // an update swaps the programs before the next start tidies
  } cases[] = {
      {"a read-only launcher is replaced", "launcher.exe", true},
      {"a read-only download program is set aside, its old copy removed", "downloader.exe", true},
      {"a read-only old copy makes room for the swap", "downloader.old.exe", true},
      {"a read-only old copy is removed at the start", "launcher.old.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    for (const char* name : {"launcher.exe", "downloader.exe"}) Write(dir / name, "old");
    Write(dir / "download" / "launcher-0123456789abcdef.exe", "new");
    Write(dir / "download" / "downloader-0123456789abcdef.exe", "new");
    // For the two .exe cases the file already holds "old"; only old copies are written here, with
    // other content.
    if (!fs::exists(dir / c.read_only)) Write(dir / c.read_only, "older");
    MakeReadOnly(dir / c.read_only);
    DiskSwapFiles disk(0);
    if (c.swap) {
      // The launcher swaps as not running (one replace); the download program swaps as running
      // (set aside, then renamed in).
      EXPECT_TRUE(SwapProgram(disk, dir / "launcher.exe", dir / "download" / "launcher-0123456789abcdef.exe", false));
      EXPECT_TRUE(
          SwapProgram(disk, dir / "downloader.exe", dir / "download" / "downloader-0123456789abcdef.exe", true));
    }
    TidyPrograms(disk, dir.path());
    for (const char* name : {"launcher.exe", "downloader.exe"}) {
      EXPECT_EQ(ReadAll(dir / name), c.swap ? "new" : "old") << name;
    }
    EXPECT_FALSE(fs::exists(dir / "launcher.old.exe"));
    EXPECT_FALSE(fs::exists(dir / "downloader.old.exe"));
  }
}

}  // namespace
