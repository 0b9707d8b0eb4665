#include "ui/game_launch_win.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <filesystem>

#include "base/message_catalog_win.h"
#include "support/ui_test_support_win.h"

using namespace ui_test;

namespace {

const std::u16string kArguments = u"zone=3&1700000000&d3d9check=1";

class GameStartTest : public testing::Test {
 protected:
  void SetUp() override { SetInterfaceLanguage(kLangEnglish); }

  ScratchInstall install;
  FakeGameStartSystem system;
};

// The working directory is only a value here: one that exists nowhere, with
// a blank and non-ASCII letters, reaches both starts unchanged.
TEST_F(GameStartTest, ShellFirstThenTheDirectStart) {
  const std::wstring dir = L"D:\\Games\\青石 晚钟";
  const std::wstring game = dir + L"\\System\\Game.exe";
  struct Case {
    INT_PTR shell_result;
    DWORD shell_error;
    bool process_starts;
    bool direct_tried;
    bool started;
  } cases[] = {
      {42, 0, false, false, true},   {2, 2, true, true, true},    {2, 2, false, true, false},
      {32, 126, false, true, false}, {0, 8, false, true, false},  {11, 193, false, true, false},
      {33, 0, false, false, true},
  };
  for (const Case& c : cases) {
    FakeGameStartSystem fake;
    fake.shell = {c.shell_result, c.shell_error};
    fake.process_starts = c.process_starts;

    const GameStartOutcome outcome = StartGame(fake, dir, L"Game.exe", kArguments);

    EXPECT_EQ(outcome.started, c.started) << c.shell_result;
    EXPECT_EQ(outcome.shell_result, c.shell_result);
    EXPECT_EQ(outcome.last_error, c.shell_error);
    const std::wstring arguments = ToWide(kArguments);
    EXPECT_EQ(fake.shell_calls,
              std::vector<std::wstring>{game + L"|" + arguments + L"|" + dir + L"/System"});
    if (c.direct_tried) {
      EXPECT_EQ(fake.process_calls, std::vector<std::wstring>{game + L"|\"" + game + L"\" " +
                                                              arguments + L"|" + dir + L"/System"})
          << c.shell_result;
    } else {
      EXPECT_TRUE(fake.process_calls.empty()) << c.shell_result;
    }
    // The start asks nothing else of the system: the administrator query,
    // the clock and the pause are the caller's, after its reason box.
    const std::vector<std::string> expected_calls =
        c.direct_tried ? std::vector<std::string>{"shell", "process"} : std::vector<std::string>{"shell"};
    EXPECT_EQ(fake.calls, expected_calls) << c.shell_result;
  }
}

TEST_F(GameStartTest, UnusableNamesCallNothingAndReportAMissingFile) {
  struct Case {
    std::wstring name;
    DWORD error;
  } cases[] = {
      {std::wstring(64, L'g'), ERROR_FILENAME_EXCED_RANGE},
      {L"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    FakeGameStartSystem fake;
    const GameStartOutcome outcome = StartGame(fake, L"C:\\Game", c.name, kArguments);
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.shell_result, SE_ERR_FNF);
    EXPECT_EQ(outcome.last_error, c.error);
    EXPECT_TRUE(fake.calls.empty()) << c.name.size();
    EXPECT_EQ(GameStartFailureText(outcome), L"Start game failed .\uFF1A文件名不存在");
  }
}

TEST_F(GameStartTest, SixtyThreeCharacterNameIsStarted) {
  const GameStartOutcome outcome =
      StartGame(system, L"C:\\Game", std::wstring(59, L'g') + L".exe", kArguments);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(system.shell_calls.size(), 1u);
}

TEST_F(GameStartTest, FailureTextNamesTheReason) {
  struct Case {
    INT_PTR shell_result;
    const wchar_t* text;  // ending in a blank: the system's description follows
  } cases[] = {
      {2, L"Start game failed .\uFF1A文件名不存在"},
      {32, L"Start game failed .\uFF1ADLL不存在"},
      {0, L"Start game failed .\uFF1A0 "},
      {11, L"Start game failed .\uFF1A11 "},
  };
  for (const Case& c : cases) {
    GameStartOutcome outcome;
    outcome.shell_result = c.shell_result;
    const std::wstring text = GameStartFailureText(outcome);
    // A code the reason table lacks is named with the system's description.
    EXPECT_EQ(text.substr(0, wcslen(c.text)), c.text);
    if (c.text[wcslen(c.text) - 1] != L' ') {
      EXPECT_EQ(text, c.text);
    }
  }
  SetInterfaceLanguage(kLangChinese);
  GameStartOutcome missing;
  missing.shell_result = 2;
  EXPECT_EQ(GameStartFailureText(missing), L"游戏启动失败：文件名不存在");
}

TEST_F(GameStartTest, LogNamesTheShellResultTheAdministratorAndTheSeconds) {
  GameStartOutcome outcome;
  outcome.shell_result = 32;
  outcome.last_error = 126;
  system.admin = 1;
  system.now = 1700000095;
  EXPECT_EQ(LogGameStart(system, outcome, 1700000000), 1700000095);
  EXPECT_EQ(LaunchLog(), "ShellExecute:32  GetLastError:126  isAdmin:1\r\ntime:95");
  // The administrator is asked before the clock is read; nothing waits.
  EXPECT_EQ(system.calls, (std::vector<std::string>{"admin", "now"}));
}

TEST_F(GameStartTest, RealShellAndDirectStartOfAMissingGameFail) {
  system.real_shell = true;
  system.real_process = true;
  const GameStartOutcome outcome =
      StartGame(system, CurrentDirectory(), L"NoSuchGame.exe", kArguments);
  EXPECT_FALSE(outcome.started);
  ASSERT_EQ(system.process_calls.size(), 1u);
  EXPECT_EQ(GameStartFailureText(outcome), L"Start game failed .\uFF1A文件名不存在");
  LogGameStart(system, outcome, 0);
  EXPECT_EQ(LaunchLog().rfind("ShellExecute:2  GetLastError:", 0), 0u) << LaunchLog();
}

TEST_F(GameStartTest, RealDirectStartRunsTheGameInSystem) {
  // The shell is scripted to fail, so the direct start has to do it: a copy
  // of cmd.exe writes its current directory into a file. The installation
  // lies under a folder with a blank, beside a file "x.exe" that an unquoted
  // path without an application name would have the system try first.
  std::filesystem::create_directories("x y/System");
  WriteAll("x.exe", "not a program");
  std::filesystem::current_path("x y");
  wchar_t system_dir[MAX_PATH] = L"";
  GetSystemDirectoryW(system_dir, MAX_PATH);
  ASSERT_TRUE(CopyFileW((std::wstring(system_dir) + L"\\cmd.exe").c_str(), L"System\\Game.exe", FALSE));
  system.shell = {31, 1155};
  system.real_process = true;
  const GameStartOutcome outcome =
      StartGame(system, CurrentDirectory(), L"Game.exe", u"/c cd > cwd.txt");
  EXPECT_TRUE(outcome.started);
  // The launcher does not keep the game's handle: poll for its output.
  for (int i = 0; i < 200 && ReadAll("System/cwd.txt").empty(); ++i) Sleep(50);
  std::string cwd = ReadAll("System/cwd.txt");
  EXPECT_NE(cwd.find("x y\\System"), std::string::npos) << cwd;
}

TEST(IsUserAnAdmin, AnswersZeroOrOne) {
  const int admin = QueryIsUserAnAdmin();
  EXPECT_TRUE(admin == 0 || admin == 1);
  EXPECT_EQ(RealGameStartSystem().IsAdministrator(), admin);
}

}  // namespace
