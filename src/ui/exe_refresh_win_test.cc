/*
 * Runs RefreshExecutable against packages written into a scratch installation, then checks the
 * result, the launch log, standard output and the executable left on disk. Each case starts from
 * an installed Game.exe holding kOldExe: kOldExe afterwards shows a refresh that was skipped or
 * refused, and kNewExe shows one that took place. The cases cover a missing current package,
 * missing or malformed manifests, a manifest taken over from the worker, an entry in an older
 * package, a read-only or held executable, and records not above the base.
 */
#include "ui/exe_refresh_win.h"

#include <gtest/gtest.h>

#include <regex>

#include "package/qvk_writer.h"
#include "support/ui_test_support_win.h"

using namespace ui_test;

namespace {

const char kNewExe[] = "new executable bytes";
const char kOldExe[] = "installed executable";
// The base version. Records at or below it mean the installed executable is current, as the last
// refresh test shows.
const VersionNumber kBase = 10;

// Names the package Verpatch%05d.qvk under System, where the code under test finds it for that
// version.
void WritePackage(int version, const std::vector<std::pair<std::u16string, std::string>>& entries) {
  char name[64];
  std::snprintf(name, sizeof name, "System/Verpatch%05d.qvk", version);
  WriteAll(name, QvkBuildArchive(entries));
}

class ExeRefreshTest : public testing::Test {
 protected:
  void SetUp() override { WriteAll("System/Game.exe", kOldExe); }
  std::string Log() { return LaunchLog(); }

  ScratchInstall install;
  PatchListIndex index;
};

TEST_F(ExeRefreshTest, NoCurrentPackageStartsTheInstalledExecutable) {
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.launch_name, L"Game.exe");
  // GetLastError 2 is the file-not-found code. The result is still ok, and the installed file is
  // launched unchanged.
  EXPECT_EQ(Log(), "Open qvk failed:12 GetLastError:2\r\n");
  EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe);
}

// Every row must fail with ok false while leaving the installed executable as it was.
TEST_F(ExeRefreshTest, FailureRows) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> current;  // package 12
    bool with_package_11;
    const char* log;
    const char* printed;  // on standard output
  } cases[] = {
      {"no patch list", {{u"GAME.EXE", kNewExe}}, true, "Open qvk success:12\r\n", ""},
      {"malformed patch list", {{u"PatchList.txt", "GAME.EXE\tGame.exe\r\n"}}, true,
       "Open qvk success:12\r\n", "data error\n"},
      {"package of the executable missing", {{u"PatchList.txt", "GAME.EXE\tGame.exe\t11\r\n"}}, false,
       "Open qvk success:12\r\nExeInVer:11\r\nOpen qvk failed:11\r\n", ""},
  };
  for (const Case& c : cases) {
    // Each row gets its own installation and index, so one row's packages and log never reach the
    // next.
    ScratchInstall fresh;
    WriteAll("System/Game.exe", kOldExe);
    WritePackage(12, c.current);
    if (c.with_package_11) WritePackage(11, {{u"GAME.EXE", kNewExe}});
    PatchListIndex fresh_index;
    testing::internal::CaptureStdout();
    ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &fresh_index);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(LaunchLog(), c.log) << c.name;
    EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe) << c.name;
  }
}

// With kTakenOver the given index is used as is, so package 12's own list, which would fail, is
// never read.
TEST_F(ExeRefreshTest, AManifestTakenFromTheWorkerIsNotReadAgain) {
  // The package's own manifest would fail the refresh; the one the worker
  // read (parsed in worker mode, lower-case key) is the one used.
  WritePackage(12, {{u"PatchList.txt", "GAME.EXE\tGame.exe\r\n"}, {u"GAME.EXE", kNewExe}});
  std::vector<int32_t> versions;
  // The worker-mode parse keys entries in lower case. UseWindowKeys makes the index usable by the
  // window's lookup.
  ASSERT_TRUE(ParsePatchList("game.exe\tGame.exe\t12\n", PatchListMode::kWorker, &index, &versions));
  index.UseWindowKeys();
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index, ManifestSource::kTakenOver);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Log(), "Open qvk success:12\r\nExeInVer:12\r\n");
  EXPECT_EQ(ReadAll("System/Game.exe"), kNewExe);

  // A current package the window cannot open leaves the window without a
  // manifest, as when it read the list itself.
  ScratchInstall without_package;
  WriteAll("System/Game.exe", kOldExe);
  // Without package 12 the taken-over index is cleared, yet the result is ok and the installed
  // executable starts.
  EXPECT_TRUE(RefreshExecutable(L"Game.exe", 12, kBase, &index, ManifestSource::kTakenOver).ok);
  EXPECT_EQ(index.record_count(), 0u);
}

TEST_F(ExeRefreshTest, WithoutATakenOverManifestThePackagesOwnIsRead) {
  WritePackage(12, {{u"PatchList.txt", "GAME.EXE\tGame.exe\r\n"}, {u"GAME.EXE", kNewExe}});
  // Without it the package's manifest is read, as before.
  WriteAll("System/Game.exe", kOldExe);
  // The same package fails when its own list is read, and the executable stays unchanged.
  EXPECT_FALSE(RefreshExecutable(L"Game.exe", 12, kBase, &index).ok);
  EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe);
}

TEST_F(ExeRefreshTest, ExecutableNotListedKeepsTheInstalledFile) {
  WritePackage(12, {{u"PatchList.txt", "GRAPHICSLEVEL.INI\tgamedata/BaseData/GraphicsLevel.ini\t12\r\n"},
                    {u"GAME.EXE", kNewExe}});
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.launch_name, L"Game.exe");
  EXPECT_EQ(Log(), "Open qvk success:12\r\n");
  EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe);
  // The window-side index stays loaded for the graphics level choice.
  const std::optional<PatchListEntry> level = index.Find("GRAPHICSLEVEL.INI");
  ASSERT_TRUE(level.has_value());
  // The graphics level record keeps the version 12 it was listed with.
  EXPECT_EQ(level->version, 12u);
}

TEST_F(ExeRefreshTest, CurrentPackageServesTheExecutableWithOneOpen) {
  WritePackage(12, {{u"PatchList.txt", "game.exe\tGame.exe\t12\r\n"}, {u"GAME.EXE", kNewExe}});
  // A lower-case name and a lower-case manifest key still find the record and the GAME.EXE entry.
  // launch_name keeps the name as given.
  ExeRefreshResult r = RefreshExecutable(L"game.exe", 12, kBase, &index);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.launch_name, L"game.exe");
  EXPECT_EQ(Log(), "Open qvk success:12\r\nExeInVer:12\r\n");
  EXPECT_EQ(ReadAll("System/Game.exe"), kNewExe);
}

TEST_F(ExeRefreshTest, OlderPackageNamedByThePatchListIsOpened) {
  // Package 12's entry is a decoy: the record points at 11, so only package 11's copy may land,
  // even though that copy is stored as Game.exe.
  WritePackage(12, {{u"PatchList.txt", "GAME.EXE\tGame.exe\t11\r\n"}, {u"GAME.EXE", "wrong copy"}});
  WritePackage(11, {{u"Game.exe", kNewExe}});
  // The read-only attribute is cleared before the replace, which the last check confirms.
  SetFileAttributesW(L"System/Game.exe", FILE_ATTRIBUTE_READONLY);
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Log(), "Open qvk success:12\r\nExeInVer:11\r\nOpen qvk success:11\r\n");
  EXPECT_EQ(ReadAll("System/Game.exe"), kNewExe);
  EXPECT_FALSE(GetFileAttributesW(L"System/Game.exe") & FILE_ATTRIBUTE_READONLY);
}

TEST_F(ExeRefreshTest, HeldExecutableIsReplacedByAFallbackCopy) {
  WritePackage(12, {{u"PatchList.txt", "GAME.EXE\tGame.exe\t12\r\n"}, {u"GAME.EXE", kNewExe}});
  // Opened with no sharing, so the move over Game.exe fails and the fresh copy is launched
  // instead.
  HANDLE held = CreateFileW(L"System/Game.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index);
  CloseHandle(held);
  EXPECT_TRUE(r.ok);
  const std::string name = WideToUtf8(r.launch_name);
  // The fallback name is the base name, _temp and fourteen digits made from the local time.
  EXPECT_TRUE(std::regex_match(name, std::regex("Game_temp[0-9]{14}\\.exe"))) << name;
  EXPECT_EQ(ReadAll("System/" + name), kNewExe);
  EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe);
  EXPECT_EQ(Log(), "Open qvk success:12\r\nExeInVer:12\r\n");
}

// The executable is never left half-written: an entry that cannot be
// extracted whole leaves the installed file and no copy behind.
TEST_F(ExeRefreshTest, IncompleteExtractionKeepsTheInstalledExecutable) {
  // The manifest names the executable, but its package lacks the entry.
  WritePackage(12, {{u"PatchList.txt", "GAME.EXE\tGame.exe\t12\r\n"}});
  ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &index);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe);
  WIN32_FIND_DATAW found;
  // No Game_temp copy may remain, because the copy from the failed extraction is deleted.
  HANDLE search = FindFirstFileW(L"System\\Game_temp*", &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << WideToUtf8(found.cFileName);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(ExeRefreshTest, RecordNotAboveTheBaseMeansTheInstalledExecutableIsCurrent) {
  // 0, the base 10 and 9 below it are none of them above the base, so no other package is opened
  // and the file stays.
  for (const char* version : {"0", "10", "9"}) {
    ScratchInstall fresh;
    WriteAll("System/Game.exe", kOldExe);
    WritePackage(12, {{u"PatchList.txt", std::string("GAME.EXE\tGame.exe\t") + version + "\r\n"},
                      {u"GAME.EXE", kNewExe}});
    PatchListIndex fresh_index;
    ExeRefreshResult r = RefreshExecutable(L"Game.exe", 12, kBase, &fresh_index);
    EXPECT_TRUE(r.ok) << version;
    EXPECT_EQ(r.launch_name, L"Game.exe") << version;
    EXPECT_EQ(LaunchLog(), std::string("Open qvk success:12\r\nExeInVer:") + version + "\r\n");
    EXPECT_EQ(ReadAll("System/Game.exe"), kOldExe) << version;
  }
}

TEST_F(ExeRefreshTest, GameExeNameComesFromUpdatecfg) {
  EXPECT_EQ(ReadGameExeName(), L"");
  WriteAll("updatecfg.ini", "[run]\r\ngame_exe=Game.exe\r\n");
  EXPECT_EQ(ReadGameExeName(), L"Game.exe");
  // A 300-character value comes back cut to 255 characters.
  WriteAll("updatecfg.ini", "[run]\r\ngame_exe=" + std::string(300, 'x') + "\r\n");
  EXPECT_EQ(ReadGameExeName().size(), 255u);
}

}  // namespace
