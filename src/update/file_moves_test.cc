/*
 * Tests MoveNoReplace and the read-only handling of RenameRetrying and RemoveFile, each case in a
 * fresh TestDir. File contents double as labels, so Held shows which content ended under which
 * name.
 */
#include "update/file_moves.h"

#include <gtest/gtest.h>

#include "support/test_dir.h"

namespace fs = std::filesystem;

namespace {

// With replace, only the read bits remain, so the owner can no longer write the file.
void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
}

// Absent files read as "(missing)" so that expectations compare plain strings.
std::string Held(const fs::path& path) { return fs::exists(path) ? ReadAll(path) : "(missing)"; }

TEST(MoveNoReplace, MovesOnlyWhereNothingIs) {
  const struct {
    const char* name;
    const char* from;  // content, or nullptr: missing
    const char* to;
    bool moved;
    bool exists_error;
  } cases[] = {
      {"nothing in the way", "old copy", nullptr, true, false},
      {"a file in the way stays", "old copy", "program", false, true},
      {"a read-only file in the way stays", "old copy", "read-only program", false, true},
      {"nothing to move", nullptr, "program", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const fs::path from = dir / "launcher.old.exe";
    const fs::path to = dir / "launcher.exe";
    if (c.from) WriteAll(from, c.from);
    if (c.to) WriteAll(to, c.to);
    // A `to` content starting with "read-only" also makes that file read-only.
    if (c.to && std::string(c.to).rfind("read-only", 0) == 0) MakeReadOnly(to);
    const std::error_code ec = MoveNoReplace(from, to);
    EXPECT_EQ(!ec, c.moved) << ec.message();
    EXPECT_EQ(ec == std::errc::file_exists, c.exists_error) << ec.message();
    // After a move `to` holds `from`'s content; otherwise it keeps its own content or stays
    // missing.
    EXPECT_EQ(Held(to), c.moved ? c.from : c.to ? c.to : "(missing)");
    EXPECT_EQ(Held(from), c.moved ? "(missing)" : c.from ? c.from : "(missing)");
  }
}

TEST(FileMoves, ReadOnlyFilesAreReplacedAndRemoved) {
  TestDir dir;
  WriteAll(dir / "Verpatch10001.qvk", "old");
  WriteAll(dir / "fresh", "new");
  MakeReadOnly(dir / "Verpatch10001.qvk");
  // A retry time of 0 gives a single attempt, so the read-only mark must be cleared within it.
  EXPECT_EQ(RenameRetrying(dir / "fresh", dir / "Verpatch10001.qvk", 0), "");
  EXPECT_EQ(ReadAll(dir / "Verpatch10001.qvk"), "new");

  MakeReadOnly(dir / "Verpatch10001.qvk");
  EXPECT_TRUE(RemoveFile(dir / "Verpatch10001.qvk"));
  EXPECT_FALSE(fs::exists(dir / "Verpatch10001.qvk"));
  // A path that never existed counts as removed.
  EXPECT_TRUE(RemoveFile(dir / "never there"));
}

}  // namespace
