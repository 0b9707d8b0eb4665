// The start of the game: the shell's open of System\<name> with the launch
// arguments, a direct start when the shell refuses, and the log lines of the
// outcome. Everything it asks of the system goes through GameStartSystem, so
// tests script the shell, the process start, the clock and the pause. The
// caller decides what follows (the reason box, closing the launcher).
// Window thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// What a game start asks of the system.
class GameStartSystem {
 public:
  struct ShellResult {
    INT_PTR result = 0;    // the shell open's result; above 32 is success
    DWORD last_error = 0;  // GetLastError right after the call
  };

  virtual ~GameStartSystem() = default;

  // The shell's "open" of `path`, without the shell's own error dialog.
  virtual ShellResult ShellOpen(const std::wstring& path, const std::wstring& parameters,
                                const std::wstring& directory) = 0;
  // Starts `application` with `command_line` in `directory` and keeps no
  // handle of it. True when the process was created.
  virtual bool StartProcess(const std::wstring& application, const std::wstring& command_line,
                            const std::wstring& directory) = 0;
  // 1 when the user is an administrator, else 0.
  virtual int IsAdministrator() = 0;
  // Seconds since 1970.
  virtual int64_t Now() = 0;
  virtual void Pause(DWORD milliseconds) = 0;
};

// The system's own calls: ShellExecuteExW, CreateProcessW,
// QueryIsUserAnAdmin, time and Sleep. Holds no state.
class RealGameStartSystem : public GameStartSystem {
 public:
  ShellResult ShellOpen(const std::wstring& path, const std::wstring& parameters,
                        const std::wstring& directory) override;
  bool StartProcess(const std::wstring& application, const std::wstring& command_line,
                    const std::wstring& directory) override;
  int IsAdministrator() override;
  int64_t Now() override;
  void Pause(DWORD milliseconds) override;
};

struct GameStartOutcome {
  bool started = false;
  INT_PTR shell_result = 0;  // what the log and the reason box report
  DWORD last_error = 0;
};

// Starts "<working_dir>\System\<name>" with `arguments` in
// "<working_dir>/System": the shell's open first and, when its result is 32
// or below, a direct start with the full path as the application name. An
// empty name or one over 63 characters starts nothing and is reported as a
// file that does not exist: SE_ERR_FNF with ERROR_FILE_NOT_FOUND (empty) or
// ERROR_FILENAME_EXCED_RANGE (too long).
[[nodiscard]] GameStartOutcome StartGame(GameStartSystem& system, const std::wstring& working_dir,
                                         const std::wstring& name, const std::u16string& arguments);

// The reason box's text for a start that failed: message 277 in the
// interface language and the reason for the shell's result.
std::wstring GameStartFailureText(const GameStartOutcome& outcome);

// Writes "ShellExecute:%d  GetLastError:%d  isAdmin:%d" and "time:%d" (whole
// seconds from `start_time` to now) to the launch log. Returns the launch
// time, the clock's reading.
int64_t LogGameStart(GameStartSystem& system, const GameStartOutcome& outcome, int64_t start_time);

// Looks IsUserAnAdmin up in shell32.dll (loaded once, kept loaded) and calls
// it: 0 or 1; 1 when the module or the function is missing.
int QueryIsUserAnAdmin();
