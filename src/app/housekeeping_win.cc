/*
 * Two clean-up passes over the installation in the current working directory. The first deletes
 * two fixed side files in System and logs whether uninst.exe lies at the root. The second reads
 * game_exe from updatecfg.ini, turns it into a pattern for temporary copies, and from one listing
 * of System deletes the .exe files that are such copies and the .log files that IsExpiredDatedLog
 * judges expired at the current time.
 */
#include "app/housekeeping_win.h"

#include <windows.h>

#include <ctime>

#include "app/housekeeping.h"
#include "base/launch_log.h"
#include "base/directory_win.h"
#include "base/text_win.h"
#include "update/file_moves.h"

namespace {

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A directory counts as absent, so a folder that happens to carry one of these names is never
  // passed to RemoveFile.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void RunFirstCleanup() {
  const std::wstring dir = CurrentDirectory();
  for (const wchar_t* name : {L"\\System\\link.ini", L"\\System\\asynload.ini"}) {
    const std::wstring path = dir + name;
    if (FileExists(path)) RemoveFile(std::filesystem::path(path));
  }
  // Logs 1 or 0, never the path, so the line reads the same in every installation.
  LaunchLogf("uninst exist:%d\n", FileExists(dir + L"\\uninst.exe") ? 1 : 0);
}

void RunSecondCleanup() {
  const std::wstring dir = CurrentDirectory();
  // The value is read into a 256-unit buffer; longer values arrive cut.
  wchar_t game_exe[256] = L"";
  // A missing file, section or key leaves the empty default, which still yields a pattern.
  GetPrivateProfileStringW(L"run", L"game_exe", L"", game_exe, 256, (dir + L"\\updatecfg.ini").c_str());
  const std::u16string pattern = TempCopyPattern(GameBaseName(ToU16(game_exe)));
  const std::wstring system = dir + L"\\System";

  // One listing serves both kinds of leftovers.
  const std::optional<std::vector<ListedFile>> files = ListFiles(system);
  // A missing System folder or a failed listing ends the pass with nothing removed.
  if (!files) return;
  // Taken once, so every log in the listing is judged against the same moment.
  const std::time_t now = std::time(nullptr);
  for (const ListedFile& file : *files) {
    const bool leftover =
        (MatchesExtension(file, u".exe") && IsTempCopy(file.name, pattern)) ||
        (MatchesExtension(file, u".log") && IsExpiredDatedLog(file.name, pattern, now));
    if (leftover) RemoveFile(std::filesystem::path(system + L"\\" + ToWide(file.name)));
  }
}
