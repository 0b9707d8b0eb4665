/*
 * Drives the main dialog through its messages with a scripted dialog, a recording owner that plays
 * the skin window and a box recorder, and checks every end of a run: the graphics check at
 * initialisation, the worker's error reports, the version verdict that chooses and saves a zone,
 * and the game start with its box, log lines, pause and close. The members are built in
 * declaration order, so the scratch install exists before the dialog is created and the dialog is
 * destroyed first. The server list, the updater and the launch log are process-wide, so SetUp and
 * TearDown clear them, and log checks compare only the part written after a saved length.
 */
#include "ui/main_dlg_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "base/file_names.h"
#include "base/message_catalog_win.h"
#include "base/resource.h"
#include "hardware/graphics_probes_win.h"
#include "package/qvk_writer.h"
#include "serverlist/server_list.h"
#include "support/ui_test_support_win.h"
#include "update/updater_win.h"

using namespace ui_test;

namespace {

// Clears the process-wide list so no zone or version from one test reaches the next; the two zone
// pointers are nulled before the records they point into are freed, so none is left dangling.
void ResetServerList() {
  ServerList& list = GlobalServerList();
  list.current_zone = nullptr;
  list.zones.clear();
  list.last_zone = nullptr;
  list.required_version = list.current_version = list.base_version = 0;
}

// Copies the name unit for unit with no terminator written, so a name must fit the record's array;
// strncpy pads the link with zeros up to kZoneLinkBytes. The returned pointer stays valid until
// the list is reset, since the list's unique_ptr owns the record.
ZoneRecord* AddZone(const std::u16string& name, int preferred, const char* link) {
  auto zone = std::make_unique<ZoneRecord>();
  std::memcpy(zone->name, name.data(), name.size() * sizeof(char16_t));
  zone->preferred = preferred;
  std::strncpy(zone->link_text, link, kZoneLinkBytes);
  ZoneRecord* raw = zone.get();
  GlobalServerList().zones.push_back(std::move(zone));
  return raw;
}

// A worker whose steps only count: the protocol without the network.
class CountingUpdater : public ZUpdater {
 public:
  explicit CountingUpdater(const HWND& dialog) : ZUpdater(dialog) {}
  // Atomic because the worker thread counts while the test thread polls the value in PumpUntil.
  static std::atomic<int> requests;

 protected:
  // Each server-list request adds one, so a retry shows as a count of 2; the package step does
  // nothing, so no network or disk is touched.
  void OnGetServerlist() override { ++requests; }
  void OnCheckPackages() override {}
};
std::atomic<int> CountingUpdater::requests{0};

class MainDlgTest : public testing::Test {
 protected:
  void SetUp() override {
    SetInterfaceLanguage(kLangEnglish);
    ResetServerList();
    // Sets the marker property on the owner, which the teardown test expects the dialog's
    // destruction to remove.
    SetPropW(owner.hwnd(), L"ZARQONLINE", reinterpret_cast<HANDLE>(1));
  }
  void TearDown() override {
    // Destroys the window if the test has not, then stops any worker the test started itself with
    // StartUpdater.
    if (dialog.hwnd()) DestroyWindow(dialog.hwnd());
    StopUpdater();
    ResetServerList();
  }
  // Creates from template IDD_MAIN_DIALOG, owned by the recording owner as the skin window.
  void Create() { ASSERT_NE(dialog.Create(IDD_MAIN_DIALOG, owner.hwnd()), nullptr); }
  // Loaded in the current interface language, so it follows SetInterfaceLanguage.
  std::wstring Caption() { return LoadMessage(IDS_CAPTION); }

  ScratchInstall install;
  BoxRecorder boxes;
  RecordingOwner owner;
  ScriptedMainDlg dialog{TestContext()};
};

TEST_F(MainDlgTest, InitialisationWithPassedCheckStartsTheWorker) {
  Create();
  EXPECT_EQ(LaunchLog(), "D3D9Check:1\r\n");
  // TestContext's arguments "zone=3&1700000000" gain "&d3d9check=1" only when the check passes;
  // compare the failed case below.
  EXPECT_EQ(dialog.launch_arguments(), u"zone=3&1700000000&d3d9check=1");
  EXPECT_EQ(dialog.start_worker_calls, 1);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(owner.close_count(), 0);

  // Layered with the colour key: the dialog's own pixels are never seen.
  EXPECT_TRUE(GetWindowLongPtrW(dialog.hwnd(), GWL_EXSTYLE) & WS_EX_LAYERED);
  COLORREF key = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(dialog.hwnd(), &key, nullptr, &flags));
  EXPECT_EQ(key, RGB(255, 0, 255));
  EXPECT_TRUE(flags & LWA_COLORKEY);
  EXPECT_NE(SendMessageW(dialog.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(dialog.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(GetWindow(dialog.hwnd(), GW_OWNER), owner.hwnd());
}

// d3d9 is set before Create because the check runs during initialisation.
TEST_F(MainDlgTest, FailedGraphicsCheckShows295AndNeverStartsTheWorker) {
  dialog.d3d9 = false;
  Create();
  EXPECT_EQ(LaunchLog(), "D3D9Check:0\r\n");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, LoadMessage(IDS_GRAPHICS_CHECK_FAILED));
  EXPECT_EQ(boxes.boxes()[0].caption, Caption());
  EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(boxes.boxes()[0].owner, dialog.hwnd());
  EXPECT_EQ(dialog.start_worker_calls, 0);
  EXPECT_EQ(dialog.launch_arguments(), u"zone=3&1700000000");
  EXPECT_EQ(owner.close_count(), 1);
  EXPECT_FALSE(IsWindowVisible(dialog.hwnd()));
}

TEST_F(MainDlgTest, BackgroundIsPaintedInTheColourKey) {
  Create();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  // Returns 1 to mark the background as erased; the two sampled pixels lie at different places of
  // the 32 by 32 bitmap.
  EXPECT_EQ(SendMessageW(dialog.hwnd(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0), 1);
  EXPECT_EQ(GetPixel(memory, 1, 1), RGB(255, 0, 255));
  EXPECT_EQ(GetPixel(memory, 20, 20), RGB(255, 0, 255));
  // The old bitmap is selected back before the test's bitmap is deleted, since a bitmap selected
  // into a DC must not be deleted.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

TEST_F(MainDlgTest, CancelAndCloseCloseTheLauncher) {
  Create();
  // Default processing turns the close into a posted IDCANCEL.
  SendMessageW(dialog.hwnd(), WM_CLOSE, 0, 0);
  MSG msg;
  // Drains the queue so the posted IDCANCEL reaches the dialog; the close then goes through
  // CloseLauncher.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog.hwnd(), &msg)) DispatchMessageW(&msg);
  }
  EXPECT_EQ(owner.close_count(), 1);
  EXPECT_FALSE(IsWindowVisible(dialog.hwnd()));
  EXPECT_TRUE(dialog.closing());
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MainDlgTest, TeardownRemovesTheMarkerAndStopsTheWorker) {
  Create();
  DestroyWindow(dialog.hwnd());
  EXPECT_EQ(GetPropW(owner.hwnd(), L"ZARQONLINE"), nullptr);
  EXPECT_EQ(dialog.stop_worker_calls, 1);
  // The wrapper forgets its handle once the window is destroyed.
  EXPECT_EQ(dialog.hwnd(), nullptr);
}

// Kind 1 with flag 0 shows nothing and keeps the launcher open (the retry below); kind 1 with a
// nonzero flag shows IDS_SERVER_LIST_FAILED and closes; kind 8 shows IDS_PACKAGES_MISSING whatever
// the flag.
TEST_F(MainDlgTest, UpdateErrorsByKindAndFlag) {
  struct Case {
    WPARAM kind;
    LPARAM flag;
    unsigned box;  // 0: none
    bool closes;
  } cases[] = {
      {1, 0, 0, false},
      {1, 1, IDS_SERVER_LIST_FAILED, true},
      {1, 7, IDS_SERVER_LIST_FAILED, true},
      {8, 0, IDS_PACKAGES_MISSING, true},
      {8, 1, IDS_PACKAGES_MISSING, true},
      {3, 0, 0, false},  // no other kind is sent; one that came would be ignored
  };
  // Each case gets its own recorder, owner and dialog so the box and close counts start at zero.
  for (const Case& c : cases) {
    BoxRecorder recorder;
    RecordingOwner case_owner;
    ScriptedMainDlg case_dialog(TestContext());
    ASSERT_NE(case_dialog.Create(IDD_MAIN_DIALOG, case_owner.hwnd()), nullptr);
    // Sent rather than posted, so the report is handled before the checks run.
    SendMessageW(case_dialog.hwnd(), UM_UPDATE_ERROR, c.kind, c.flag);
    if (c.box) {
      ASSERT_EQ(recorder.boxes().size(), 1u) << c.kind << "/" << c.flag;
      EXPECT_EQ(recorder.boxes()[0].text, LoadMessage(c.box));
      EXPECT_EQ(recorder.boxes()[0].caption, Caption());
    } else {
      EXPECT_TRUE(recorder.boxes().empty()) << c.kind << "/" << c.flag;
    }
    EXPECT_EQ(case_owner.close_count(), c.closes ? 1 : 0) << c.kind << "/" << c.flag;
    if (c.closes) {
      // Once closing, later reports change nothing.
      SendMessageW(case_dialog.hwnd(), UM_UPDATE_ERROR, 1, 1);
      EXPECT_EQ(case_owner.close_count(), 1);
      EXPECT_EQ(recorder.boxes().size(), 1u);
    }
    DestroyWindow(case_dialog.hwnd());
  }
}

TEST_F(MainDlgTest, RetryableServerListFailureAsksTheWorkerAgain) {
  Create();
  CountingUpdater::requests = 0;
  // A real updater protocol started for the dialog's window; only its two steps are replaced.
  ASSERT_TRUE(StartUpdater(std::make_unique<CountingUpdater>(dialog.hwnd())));
  updater_test::StandInDialog pump;
  ASSERT_TRUE(pump.PumpUntil([] { return CountingUpdater::requests == 1; }, 10000));
  // Flag 0 makes the dialog ask the worker again, seen as the second request, with no box and no
  // close.
  SendMessageW(dialog.hwnd(), UM_UPDATE_ERROR, 1, 0);
  ASSERT_TRUE(pump.PumpUntil([] { return CountingUpdater::requests == 2; }, 10000));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(owner.close_count(), 0);
}

TEST_F(MainDlgTest, MissingPackagesShowTheWorkersTextInChinese) {
  SetInterfaceLanguage(kLangChinese);
  Create();
  ASSERT_TRUE(StartUpdater(std::make_unique<CountingUpdater>(dialog.hwnd())));
  // The box text at kind 8 comes from the text the worker holds, inserted into the current
  // language's message.
  Updater()->SetMissingVersionText("00012 00013");
  SendMessageW(dialog.hwnd(), UM_UPDATE_ERROR, 8, 0);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, L"缺少更新包00012 00013，请重新启动");
  EXPECT_EQ(boxes.boxes()[0].caption, L"青石晚钟启动程序");
  EXPECT_EQ(owner.close_count(), 1);
}

TEST_F(MainDlgTest, RequiredVersionAboveCurrentShows278AndSavesNothing) {
  Create();
  GlobalServerList().required_version = 12004;
  GlobalServerList().current_version = 12003;
  // A zone is present, yet nothing is saved: the version check comes before the zone choice.
  AddZone(u"zone1", 0, "link");
  SendMessageW(dialog.hwnd(), UM_VERSION_READY, 0, 0);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, LoadMessage(IDS_VERSION_TOO_OLD));
  EXPECT_EQ(owner.close_count(), 1);
  EXPECT_FALSE(std::filesystem::exists("system/currentzone.ini"));
  EXPECT_TRUE(dialog.system.shell_calls.empty());
}

// A box loads the DLLs it draws with; under Wine, that load beside the
// probes' Direct3D and DirectDraw start-up now and then hangs both threads.
TEST_F(MainDlgTest, BoxesWaitUntilTheGraphicsProbesHaveEnded) {
  CGraphicsProbes probes;
  LaunchContext context = TestContext();
  // Real probes handed in by start-up, so the dialog uses them instead of starting its own.
  context.graphics_probes = &probes;
  ScriptedMainDlg probing(context);
  std::vector<bool> ended;
  SetMessageBoxHandlerForTest([&](HWND, const std::wstring&, const std::wstring&, UINT) {
    // WaitUntilEnded(0) does not wait: it records whether the probes had ended at the moment the
    // box appeared. No is the answer to the box.
    ended.push_back(probes.WaitUntilEnded(0));
    return IDNO;
  });
  ASSERT_NE(probing.Create(IDD_MAIN_DIALOG, owner.hwnd()), nullptr);
  GlobalServerList().required_version = 12004;
  GlobalServerList().current_version = 12003;
  SendMessageW(probing.hwnd(), UM_VERSION_READY, 0, 0);
  DestroyWindow(probing.hwnd());
  // Exactly one box was shown, and only after the probes had ended.
  EXPECT_EQ(ended, std::vector<bool>{true});
}

// With all versions 0 the version check passes, so the empty zone list alone decides the box.
TEST_F(MainDlgTest, ListWithoutZonesShows283AndStartsNothing) {
  Create();
  SendMessageW(dialog.hwnd(), UM_VERSION_READY, 0, 0);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, LoadMessage(IDS_SERVER_LIST_FAILED));
  EXPECT_EQ(owner.close_count(), 1);
  EXPECT_FALSE(std::filesystem::exists("system/currentzone.ini"));
  EXPECT_TRUE(dialog.system.shell_calls.empty());
}

// The complete path of a version-ready report: the preferred zone is chosen, its link handed to
// the worker, its name saved, the game refreshed and started, then the pause and the close.
TEST_F(MainDlgTest, VersionReadySavesThePreferredZoneAndStartsTheGame) {
  WriteAll("updatecfg.ini", "[run]\r\ngame_exe=Game.exe\r\n");
  Create();
  ServerList& list = GlobalServerList();
  list.required_version = list.current_version = list.base_version = 12003;
  AddZone(u"zone1", 0, "link-one");
  const ZoneRecord* preferred = AddZone(u"zone2", 1, "link-two");
  ASSERT_TRUE(StartUpdater(std::make_unique<CountingUpdater>(dialog.hwnd())));
  // The logged time is now minus the run's start 1700000000 from the launch arguments: 1700000095
  // gives "time:95".
  dialog.system.now = 1700000095;

  SendMessageW(dialog.hwnd(), UM_VERSION_READY, 0, 0);

  EXPECT_TRUE(boxes.boxes().empty());
  // Preference 1 wins over preference 0, although zone1 was added first.
  EXPECT_EQ(list.current_zone, preferred);
  EXPECT_STREQ(Updater()->zone_link_text(), "link-two");
  wchar_t zone[64] = L"";
  GetPrivateProfileStringW(L"current", L"zone", L"", zone, 64, L"./system/currentzone.ini");
  EXPECT_STREQ(zone, L"zone2");
  const std::wstring dir = CurrentDirectory();
  ASSERT_EQ(dialog.system.shell_calls.size(), 1u);
  // Each shell call is recorded as file, parameters and directory joined by "|".
  EXPECT_EQ(dialog.system.shell_calls[0],
            dir + L"\\System\\Game.exe|zone=3&1700000000&d3d9check=1|" + dir + L"/System");
  EXPECT_EQ(dialog.system.pauses, std::vector<DWORD>{2000});
  EXPECT_EQ(owner.close_count(), 1);
  // No package for 12003 exists in the scratch install, so its open fails with error 2; the fake
  // shell's default result 42, above 32, counts as started, and the default isAdmin is 0.
  EXPECT_EQ(LaunchLog(),
            "D3D9Check:1\r\nOpen qvk failed:12003 GetLastError:2\r\n"
            "ShellExecute:42  GetLastError:0  isAdmin:0\r\ntime:95");
}

TEST_F(MainDlgTest, FailedExecutableRefreshShows271AndStartsNothing) {
  WriteAll("updatecfg.ini", "[run]\r\ngame_exe=Game.exe\r\n");
  WriteAll("System/Game.exe", "installed executable");
  // The package holds the executable but no patch list, so the refresh fails.
  WriteAll(PatchPackagePath(12), QvkBuildArchive({{u"GAME.EXE", "new executable"}}));  // no patch list
  Create();
  GlobalServerList().current_version = 12;
  // Called directly, with no worker, so no manifest is handed over.
  dialog.RefreshGameExe();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, LoadMessage(IDS_UNZIP_ERROR));
  EXPECT_EQ(boxes.boxes()[0].caption, Caption());
  EXPECT_TRUE(dialog.system.shell_calls.empty());
  EXPECT_EQ(owner.close_count(), 1);
}

// The worker reports version-ready while the dialog is being torn down: the
// teardown releases it and joins the thread instead of waiting for ever.
class SendingUpdater : public ZUpdater {
 public:
  explicit SendingUpdater(const HWND& dialog) : ZUpdater(dialog) {}

 protected:
  // Sends version-ready at once; the send blocks the worker until the window thread takes
  // messages.
  void OnGetServerlist() override { SendVersionReady(); }
  void OnCheckPackages() override {}
};

TEST_F(MainDlgTest, TeardownDuringTheWorkersSendDoesNotDeadlock) {
  // With real_stop the scripted StopWorker stops the updater for real, which is what the join
  // relies on.
  dialog.real_stop = true;
  Create();
  // Required above current, so a report that got through would end in the version box.
  GlobalServerList().required_version = 2;
  GlobalServerList().current_version = 1;
  ASSERT_TRUE(StartUpdater(std::make_unique<SendingUpdater>(dialog.hwnd())));
  // The send is delivered only while this thread takes messages; destroy the
  // window first, as a close arriving just before the report would.
  DestroyWindow(dialog.hwnd());
  // The worker was joined and released, and StopWorker ran once.
  EXPECT_EQ(Updater(), nullptr);
  EXPECT_EQ(dialog.stop_worker_calls, 1);
}

// The game start as the dialog sequences it: the first-start check, the
// start, the reason box, the log lines, the pause and the close.
class MainDlgLaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    SetInterfaceLanguage(kLangEnglish);
    ASSERT_NE(dialog.Create(IDD_MAIN_DIALOG, owner.hwnd()), nullptr);
    dir = CurrentDirectory();
    // Saved after creation, so NewLog holds only what the start writes.
    log_before = LaunchLog();  // the initialisation's line
  }
  void TearDown() override { DestroyWindow(dialog.hwnd()); }
  std::string NewLog() { return LaunchLog().substr(log_before.size()); }

  ScratchInstall install;
  BoxRecorder boxes;
  RecordingOwner owner;
  ScriptedMainDlg dialog{TestContext()};
  std::wstring dir;
  std::string log_before;
};

// The direct start is tried exactly when the shell result is 32 or below (32 is tried, 33 is not).
// Results 2 and 32 have reason texts; any other failing result is shown as its number and a space,
// followed by the system's description: "11 ", not 193.
TEST_F(MainDlgLaunchTest, OutcomesOfShellAndDirectStart) {
  struct Case {
    INT_PTR shell_result;
    DWORD shell_error;
    bool process_starts;
    bool direct_tried;
    const wchar_t* box;  // null: no box
    const char* log;
  } cases[] = {
      {42, 0, false, false, nullptr, "ShellExecute:42  GetLastError:0  isAdmin:1\r\ntime:95"},
      {2, 2, true, true, nullptr, "ShellExecute:2  GetLastError:2  isAdmin:1\r\ntime:95"},
      {2, 2, false, true, L"Start game failed .\uFF1A文件名不存在",
       "ShellExecute:2  GetLastError:2  isAdmin:1\r\ntime:95"},
      {32, 126, false, true, L"Start game failed .\uFF1ADLL不存在",
       "ShellExecute:32  GetLastError:126  isAdmin:1\r\ntime:95"},
      {0, 8, false, true, L"Start game failed .\uFF1A0 ", "ShellExecute:0  GetLastError:8  isAdmin:1\r\ntime:95"},
      {11, 193, false, true, L"Start game failed .\uFF1A11 ",
       "ShellExecute:11  GetLastError:193  isAdmin:1\r\ntime:95"},
      {33, 0, false, false, nullptr, "ShellExecute:33  GetLastError:0  isAdmin:1\r\ntime:95"},
  };
  for (const Case& c : cases) {
    BoxRecorder recorder;
    RecordingOwner case_owner;
    ScriptedMainDlg d(TestContext());
    ASSERT_NE(d.Create(IDD_MAIN_DIALOG, case_owner.hwnd()), nullptr);
    const std::string before = LaunchLog();
    d.system.shell = {c.shell_result, c.shell_error};
    d.system.process_starts = c.process_starts;
    // admin is set to 1 here, so every log line reads isAdmin:1.
    d.system.admin = 1;
    d.system.now = 1700000095;

    d.LaunchGame(L"Game.exe");

    ASSERT_EQ(d.system.shell_calls.size(), 1u);
    EXPECT_EQ(d.system.shell_calls[0],
              dir + L"\\System\\Game.exe|zone=3&1700000000&d3d9check=1|" + dir + L"/System");
    if (c.direct_tried) {
      ASSERT_EQ(d.system.process_calls.size(), 1u) << c.shell_result;
      // The direct start gets the quoted full path followed by the arguments as its command line.
      EXPECT_EQ(d.system.process_calls[0], dir + L"\\System\\Game.exe|\"" + dir +
                                               L"\\System\\Game.exe\" zone=3&1700000000&d3d9check=1|" +
                                               dir + L"/System");
    } else {
      EXPECT_TRUE(d.system.process_calls.empty()) << c.shell_result;
    }
    if (c.box) {
      ASSERT_EQ(recorder.boxes().size(), 1u) << c.shell_result;
      // A code the reason table lacks is named with the system's description.
      EXPECT_EQ(recorder.boxes()[0].text.substr(0, wcslen(c.box)), c.box);
      // A text ending in a space is compared only as a prefix, since the system's description
      // follows it.
      if (c.box[wcslen(c.box) - 1] != L' ') {
        EXPECT_EQ(recorder.boxes()[0].text, c.box);
      }
      EXPECT_EQ(recorder.boxes()[0].caption, LoadMessage(IDS_CAPTION));
      EXPECT_EQ(recorder.boxes()[0].owner, d.hwnd());
    } else {
      EXPECT_TRUE(recorder.boxes().empty()) << c.shell_result;
    }
    EXPECT_EQ(LaunchLog().substr(before.size()), c.log);
    EXPECT_EQ(d.launch_time(), 1700000095);
    EXPECT_EQ(d.system.pauses, std::vector<DWORD>{2000});
    EXPECT_EQ(case_owner.close_count(), 1);
    DestroyWindow(d.hwnd());
  }
}

// Only a fake system shows where the box falls among the system calls: after
// both starts failed, before the administrator query, the log lines, the
// clock and the pause, with the launcher still open.
TEST_F(MainDlgLaunchTest, ReasonBoxComesBetweenTheStartAndTheLog) {
  dialog.system.shell = {2, 2};
  std::string log_at_box = "no box";
  int closes_at_box = -1;
  // The handler writes "box" into the call list and captures the log and close count at that
  // moment.
  SetMessageBoxHandlerForTest([&](HWND, const std::wstring&, const std::wstring&, UINT) {
    dialog.system.calls.push_back("box");
    log_at_box = NewLog();
    closes_at_box = owner.close_count();
    return IDOK;
  });
  dialog.LaunchGame(L"Game.exe");
  SetMessageBoxHandlerForTest(nullptr);
  EXPECT_EQ(dialog.system.calls,
            (std::vector<std::string>{"shell", "process", "box", "admin", "now", "pause"}));
  // The log lines are written only after the box is closed.
  EXPECT_EQ(log_at_box, "");
  EXPECT_EQ(closes_at_box, 0);
  EXPECT_EQ(owner.close_count(), 1);
}

TEST_F(MainDlgLaunchTest, ReasonTextIsTheSameInChinese) {
  SetInterfaceLanguage(kLangChinese);
  dialog.system.shell = {2, 2};
  dialog.LaunchGame(L"Game.exe");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  // The reason part is the same text in both languages; only the prefix and the caption follow the
  // interface language.
  EXPECT_EQ(boxes.boxes()[0].text, L"游戏启动失败：文件名不存在");
  EXPECT_EQ(boxes.boxes()[0].caption, L"青石晚钟启动程序");
}

// A refused first-start check gives a fixed text whatever the language, and no system call, no log
// line and no pause; the launcher still closes.
TEST_F(MainDlgLaunchTest, RefusedFirstStartShowsTheFixedTextAndLogsNothing) {
  dialog.first_start = 0;
  dialog.LaunchGame(L"Game.exe");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, L"Direct3DCreate8 failed.");
  EXPECT_EQ(boxes.boxes()[0].caption, LoadMessage(IDS_CAPTION));
  EXPECT_TRUE(dialog.system.calls.empty());
  EXPECT_EQ(NewLog(), "");
  EXPECT_EQ(owner.close_count(), 1);
}

// A name of 64 units is the shortest refused one; an empty name is refused as well. Neither start
// is made, yet the log line is written with result 2 and an error that tells the two cases apart.
TEST_F(MainDlgLaunchTest, UnusableNamesAreNotStarted) {
  struct Case {
    std::wstring name;
    int error;
  } cases[] = {
      {std::wstring(64, L'g'), ERROR_FILENAME_EXCED_RANGE},
      {L"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    BoxRecorder recorder;
    RecordingOwner case_owner;
    ScriptedMainDlg d(TestContext());
    ASSERT_NE(d.Create(IDD_MAIN_DIALOG, case_owner.hwnd()), nullptr);
    const std::string before = LaunchLog();
    d.system.now = 1700000000;
    d.LaunchGame(c.name);
    EXPECT_TRUE(d.system.shell_calls.empty());
    EXPECT_TRUE(d.system.process_calls.empty());
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].text, L"Start game failed .\uFF1A文件名不存在");
    // now equals the start time 1700000000, so the log ends "time:0".
    EXPECT_EQ(LaunchLog().substr(before.size()),
              "ShellExecute:2  GetLastError:" + std::to_string(c.error) + "  isAdmin:0\r\ntime:0");
    EXPECT_EQ(case_owner.close_count(), 1);
    DestroyWindow(d.hwnd());
  }
}

}  // namespace
