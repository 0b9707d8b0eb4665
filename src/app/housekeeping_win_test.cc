/*
 * Tests of both clean-up passes, each inside a fresh scratch installation under the temporary
 * folder that is made the working directory for the test's lifetime. Files are planted with Touch,
 * some made read-only, and Exists checks afterwards which were removed. Dated log names are built
 * relative to today so the age boundary holds on any day, and a last test runs both passes with
 * neither System nor updatecfg.ini present.
 */
#include "app/housekeeping_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/launch_log.h"

namespace {

// A scratch installation directory that is the working directory for the test.
class InstallationDir {
 public:
  InstallationDir() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process ID keeps test processes running at the same time out of each other's folders.
    dir_ = std::wstring(temp) + L"housekeeping_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    CreateDirectoryW((dir_ + L"\\System").c_str(), nullptr);
    // The old directory is saved so the destructor can step out of the scratch folder before
    // deleting it, since a process's current directory cannot be removed.
    GetCurrentDirectoryW(MAX_PATH, old_);
    SetCurrentDirectoryW(dir_.c_str());
  }
  ~InstallationDir() {
    SetCurrentDirectoryW(old_);
    Remove(dir_);
  }
  void Touch(const std::wstring& name, const std::string& content = "x") {
    std::ofstream(std::filesystem::path(dir_ + L"\\" + name), std::ios::binary) << content;
  }
  bool Exists(const std::wstring& name) const {
    return GetFileAttributesW((dir_ + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  // Deletes depth-first: every entry of a folder goes before the folder itself, as
  // RemoveDirectoryW needs an empty one.
  static void Remove(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        // Skipping these two entries keeps the recursion from climbing into the folder itself or
        // its parent.
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(dir + L"\\" + name);
        } else {
          DeleteFileW((dir + L"\\" + name).c_str());
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
  }
  std::wstring dir_;
  wchar_t old_[MAX_PATH];
};

// The name of a log dated `days_back` days before today, in local time, as the clean-up compares
// against.
std::wstring DatedName(const std::wstring& prefix, int days_back) {
  std::time_t now = std::time(nullptr);
  std::tm day = *std::localtime(&now);
  day.tm_mday -= days_back;
  // mktime normalises a day of the month below 1 into the previous month: on March 3 of a non-leap
  // year, 8 days back gives tm_mday -5, which becomes February 23.
  std::mktime(&day);
  wchar_t name[128];
  // The prefix, a four-digit year, a two-digit month and day, then ".log".
  swprintf(name, 128, L"%ls%04d%02d%02d.log", prefix.c_str(), day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  return name;
}

TEST(Housekeeping, FirstCleanupRemovesSideFilesAndLogsTheUninstaller) {
  InstallationDir inst;
  inst.Touch(L"System\\link.ini");
  inst.Touch(L"System\\asynload.ini");
  inst.Touch(L"System\\other.ini");
  inst.Touch(L"uninst.exe");
  // The relative path resolves inside the scratch folder, which InstallationDir made current; the
  // read-only bit checks that the pass removes protected files too.
  SetFileAttributesW(L"System\\link.ini", FILE_ATTRIBUTE_READONLY);  // copied from a disc
  // Starts an empty log, so the comparison below sees only this run's line.
  LaunchLogReset();
  RunFirstCleanup();
  EXPECT_FALSE(inst.Exists(L"System\\link.ini"));
  EXPECT_FALSE(inst.Exists(L"System\\asynload.ini"));
  EXPECT_TRUE(inst.Exists(L"System\\other.ini"));
  std::ifstream log("System\\launch.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The line "uninst exist:%d\n" arrives in the file with a CR LF ending.
  EXPECT_EQ(text, "uninst exist:1\r\n");
}

TEST(Housekeeping, SecondCleanupRemovesCopiesAndOldDatedLogsOnly) {
  InstallationDir inst;
  inst.Touch(L"updatecfg.ini", "[run]\r\ngame_exe=Game.exe\r\n");
  // A log dated 8 days back goes while one 7 days back stays, so the expiry boundary lies between
  // them.
  const std::vector<std::wstring> removed = {L"System\\Game_temp20170101120000.exe",
                                             L"System\\Game_temp20170101.log",
                                             // "*.exe" lists it through its 8.3 name
                                             L"System\\Game_temp20170101120000.exe1",
                                             L"System\\" + DatedName(L"Game_temp", 8)};
  // Kept are files of another base name, a tail that is no date, a copy at the root rather than in
  // System, and names with one more extension after .exe or .log.
  const std::vector<std::wstring> kept = {L"System\\Game.exe",         L"System\\Other.log",
                                          L"System\\Game_tempABC.log", L"System\\" + DatedName(L"Game_temp", 7),
                                          L"System\\" + DatedName(L"Game_temp", 0),
                                          L"System\\Other_temp1.exe",  L"Game_temp20170101120000.exe",
                                          L"System\\Game_temp20170101120000.exe.bak",
                                          L"System\\Game_temp20170101.log.old"};
  for (const auto& name : removed) inst.Touch(name);
  for (const auto& name : kept) inst.Touch(name);
  // A read-only temporary copy must still be removed.
  SetFileAttributesW(removed[0].c_str(), FILE_ATTRIBUTE_READONLY);
  RunSecondCleanup();
  for (const auto& name : removed) EXPECT_FALSE(inst.Exists(name)) << name.size();
  for (const auto& name : kept) EXPECT_TRUE(inst.Exists(name)) << name.size();
}

// A game_exe without ".exe" makes even Other_temp.exe count as a copy, while Game.exe, which has
// no temp tail, stays.
TEST(Housekeeping, GameExeWithoutDotRemovesEveryTempCopy) {
  InstallationDir inst;
  inst.Touch(L"updatecfg.ini", "[run]\r\ngame_exe=Game\r\n");
  inst.Touch(L"System\\Game_temp20170101120000.exe");
  inst.Touch(L"System\\Other_temp.exe");
  inst.Touch(L"System\\Game.exe");
  RunSecondCleanup();
  EXPECT_FALSE(inst.Exists(L"System\\Game_temp20170101120000.exe"));
  EXPECT_FALSE(inst.Exists(L"System\\Other_temp.exe"));
  EXPECT_TRUE(inst.Exists(L"System\\Game.exe"));
}

TEST(Housekeeping, MissingConfigurationAndDirectoriesAreHarmless) {
  InstallationDir inst;
  // The empty System folder is removed through a path relative to the scratch folder, so both
  // passes meet a missing folder as well as a missing updatecfg.ini.
  RemoveDirectoryW(L"System");
  RunFirstCleanup();
  RunSecondCleanup();
  EXPECT_FALSE(inst.Exists(L"System"));
}

}  // namespace
