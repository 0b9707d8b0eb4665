// The start of the game and the system calls it makes.
#include "ui/game_launch_win.h"

#include <shellapi.h>

#include <ctime>
#include <vector>

#include "base/launch_log.h"
#include "base/message_catalog_win.h"
#include "base/owners_win.h"
#include "base/resource.h"
#include "base/text_win.h"
#include "ui/game_launch.h"

namespace {

// The system's description of an error code in the interface language (or
// the system's default one), without its line end; empty if it has none.
std::wstring SystemErrorText(DWORD code) {
  wchar_t text[512] = {};
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, CurrentLanguage(), text, 512, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, text, 512, nullptr);
  if (n >= 512) n = 511;
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  return std::wstring(text, n);
}

}  // namespace

int QueryIsUserAnAdmin() {
  // Loaded once; the module stays loaded for the rest of the process.
  static HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  if (!shell32) return 1;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  auto is_admin = reinterpret_cast<IsUserAnAdminFn>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "IsUserAnAdmin")));
  if (!is_admin) return 1;
  return is_admin() ? 1 : 0;
}

GameStartOutcome StartGame(GameStartSystem& system, const std::wstring& working_dir,
                           const std::wstring& name, const std::u16string& arguments) {
  const std::u16string directory = GameDirectory(ToU16(working_dir));
  const std::u16string path = GamePath(ToU16(working_dir), ToU16(name));
  GameStartOutcome outcome;
  if (!LaunchNameUsable(ToU16(name))) {
    // Empty, or too long for the launch name buffer: reported as a file that
    // does not exist rather than opening the folder or a cut name.
    outcome.shell_result = SE_ERR_FNF;
    outcome.last_error = name.empty() ? ERROR_FILE_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE;
    return outcome;
  }
  const GameStartSystem::ShellResult shell =
      system.ShellOpen(ToWide(path), ToWide(arguments), ToWide(directory));
  outcome.shell_result = shell.result;
  outcome.last_error = shell.last_error;
  // The full path as the application name: the system never searches for
  // a program named by the path's first words ("C:\Program.exe").
  outcome.started = shell.result > 32 ||
                    system.StartProcess(ToWide(path), ToWide(DirectStartCommandLine(path, arguments)),
                                        ToWide(directory));
  return outcome;
}

std::wstring GameStartFailureText(const GameStartOutcome& outcome) {
  return ToWide(LaunchFailureText(ToU16(LoadMessage(IDS_START_FAILED)), outcome.shell_result,
                                  ToU16(SystemErrorText(static_cast<DWORD>(outcome.shell_result)))));
}

int64_t LogGameStart(GameStartSystem& system, const GameStartOutcome& outcome, int64_t start_time) {
  const int admin = system.IsAdministrator();
  LaunchLogf("ShellExecute:%d  GetLastError:%d  isAdmin:%d\n", static_cast<int>(outcome.shell_result),
             static_cast<int>(outcome.last_error), admin);
  const int64_t launch_time = system.Now();
  LaunchLogf("time:%d", ElapsedWholeSeconds(static_cast<double>(start_time),
                                            static_cast<double>(launch_time)));
  return launch_time;
}

GameStartSystem::ShellResult RealGameStartSystem::ShellOpen(const std::wstring& path,
                                                            const std::wstring& parameters,
                                                            const std::wstring& directory) {
  // ShellExecuteW's open, with the shell's own error dialog suppressed: the
  // player is told once, by the launcher's reason box.
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);
  ShellResult shell;
  shell.last_error = GetLastError();
  shell.result = reinterpret_cast<INT_PTR>(info.hInstApp);
  return shell;
}

bool RealGameStartSystem::StartProcess(const std::wstring& application,
                                       const std::wstring& command_line,
                                       const std::wstring& directory) {
  // CreateProcessW may write into the command line: give it a copy.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                      &startup, &process)) {
    return false;
  }
  // The launcher does not watch the game.
  const UniqueHandle thread(process.hThread);
  const UniqueHandle game(process.hProcess);
  return true;
}

int RealGameStartSystem::IsAdministrator() { return QueryIsUserAnAdmin(); }

int64_t RealGameStartSystem::Now() { return static_cast<int64_t>(std::time(nullptr)); }

void RealGameStartSystem::Pause(DWORD milliseconds) { Sleep(milliseconds); }
