/*
 * The launcher's main dialog carries one run from the graphics check to the game start. On
 * WM_INITDIALOG it takes its owner (the skin window), checks Direct3D 9, appends the result to the
 * launch arguments and starts the updater worker. The worker answers with UM_VERSION_READY or
 * UM_UPDATE_ERROR. A ready version goes through the zone choice and the executable refresh to
 * LaunchGame. Each refusal or failure shown here ends in a box followed by CloseLauncher, and the
 * closing_ flag turns later worker messages into no-ops.
 */
#include "ui/main_dlg_win.h"

#include "ui/download_offer_win.h"
#include "ui/exe_refresh_win.h"
#include "ui/first_start_check_win.h"
#include "ui/game_launch_win.h"
#include "ui/launch_arguments.h"
#include "ui/launcher_window_property.h"
#include "base/launch_log.h"
#include "base/message_box_win.h"
#include "base/message_catalog_win.h"
#include "base/resource.h"
#include "base/text_win.h"
#include "hardware/graphics_probes_win.h"
#include "serverlist/server_list.h"
#include "update/current_zone_win.h"
#include "update/serverlist_download.h"
#include "update/updater_win.h"

namespace {

// Upper bound that Box passes to WaitUntilEnded: a box appears after at most five seconds even if
// the graphics probes are still running.
const DWORD kBoxWaitForProbesMs = 5000;
// Wait between the game start and closing the launcher; it goes through GameStartSystem::Pause, so
// a scripted system can skip it.
const DWORD kCloseAfterStartMs = 2000;
// Shown as written, not from the message catalog, when the first-start check returns 0.
const wchar_t kFirstStartRefused[] = L"Direct3DCreate8 failed.";

// Loads the application icon at the size given by the two system metrics; the caller keeps the
// handle in a UniqueIcon.
HICON LoadAppIcon(int width_metric, int height_metric) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                       IMAGE_ICON, GetSystemMetrics(width_metric),
                                       GetSystemMetrics(height_metric), LR_DEFAULTCOLOR));
}

}  // namespace

CMainDlg::CMainDlg(const LaunchContext& context)
    : launch_arguments_(context.launch_arguments),
      start_time_(context.start_time),
      command_text_(context.command_text),
      after_download_(context.after_download),
      probes_(context.graphics_probes) {
  // Cuts the arguments to capacity minus one, so their size always stays below
  // kLaunchArgumentsCapacity.
  if (launch_arguments_.size() >= kLaunchArgumentsCapacity) {
    launch_arguments_.resize(kLaunchArgumentsCapacity - 1);
  }
}

CMainDlg::~CMainDlg() = default;

// Returns true when the message is handled and *result is set. WM_DESTROY and WM_MOVE return
// false, so default processing still runs after them.
bool CMainDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_INITDIALOG:
      *result = OnInitDialog();
      return true;
    case WM_DESTROY:
      OnDestroy();
      return false;
    case WM_ERASEBKGND:
      OnEraseBackground(reinterpret_cast<HDC>(wparam));
      *result = 1;
      return true;
    case WM_LBUTTONDOWN:
      StartWindowDrag(hwnd_);
      *result = 0;
      return true;
    case WM_MOVE:
      // Keeps this popup at its owner's top-left corner whenever it moves.
      MoveToTopLeftOf(owner_, hwnd_);
      return false;
    case WM_COMMAND:
      if (LOWORD(wparam) != IDCANCEL) return false;
      CloseLauncher();
      *result = 0;
      return true;
    case UM_VERSION_READY:
      OnVersionReady();
      *result = 0;
      return true;
    case UM_UPDATE_ERROR:
      OnUpdateError(wparam, lparam);
      *result = 0;
      return true;
    default:
      return false;
  }
}

BOOL CMainDlg::OnInitDialog() {
  owner_ = GetWindow(hwnd_, GW_OWNER);
  // The layered style with a colour key makes pixels of kMainDialogColourKey transparent, so the
  // owner's skin shows through them.
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(hwnd_, kMainDialogColourKey, 0, LWA_COLORKEY);

  background_ = gdi::Bitmap(static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BACKGROUND), IMAGE_BITMAP, 0, 0,
                 LR_DEFAULTCOLOR)));
  large_icon_.reset(LoadAppIcon(SM_CXICON, SM_CYICON));
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon_.get()));
  small_icon_.reset(LoadAppIcon(SM_CXSMICON, SM_CYSMICON));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));

  d3d9_check_ = CheckD3D9() ? 1 : 0;
  LaunchLogf("D3D9Check:%d\n", d3d9_check_);
  // A failed check closes the launcher before the worker is started, so no update messages follow.
  if (d3d9_check_ == 0) {
    ReleaseDirect3D();
    Box(LoadMessage(IDS_GRAPHICS_CHECK_FAILED));
    CloseLauncher();
    return FALSE;
  }
  // The argument buffer keeps room for this suffix (kLaunchArgumentsReserve).
  AppendLaunchArgument(&launch_arguments_,
                       u"&d3d9check=" + std::u16string(1, static_cast<char16_t>(u'0' + d3d9_check_)));
  // A worker that cannot start reports kind 1 flag 1, which closes the launcher.
  StartWorker();
  return TRUE;
}

void CMainDlg::OnDestroy() {
  // Removing the property means a second launcher no longer finds this one.
  if (owner_) RemovePropW(owner_, kLauncherWindowProperty);
  StopWorker();
}

void CMainDlg::OnEraseBackground(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  BITMAP info = {};
  // Without a readable bitmap nothing is drawn, yet WM_ERASEBKGND still reports 1, so the
  // background stays unerased.
  if (!background_.get() || !GetObjectW(background_.get(), sizeof info, &info)) return;
  gdi::MemoryDc memory(dc);
  if (!memory.get()) return;
  gdi::ScopedSelect selected(memory.get(), background_.get());
  StretchBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, memory.get(), 0, 0,
             info.bmWidth, info.bmHeight, SRCCOPY);
}

void CMainDlg::OnVersionReady() {
  // A send that arrives while the launcher closes only has to be released.
  if (closing_ || UpdaterStopRequested()) return;
  ServerList& list = GlobalServerList();
  // A server that requires a newer version than the current one gets the offer of an update, and
  // the launcher closes either way.
  if (list.required_version > list.current_version) {
    OfferUpdateOrTell(LoadMessage(IDS_VERSION_TOO_OLD), LoadMessage(IDS_OFFER_UPDATE_TOO_OLD));
    return;
  }
  list.current_zone = ChooseCurrentZone(list);
  if (!list.current_zone) {
    // A list without zones leaves nothing to start: the player is told that
    // the server list could not be used.
    Box(LoadMessage(IDS_SERVER_LIST_FAILED));
    CloseLauncher();
    return;
  }
  SaveCurrentZone(list);
  if (ZUpdater* worker = Updater()) worker->SetZoneLinkText(list.current_zone->link_text);
  RefreshGameExe();
}

void CMainDlg::RefreshGameExe() {
  // The worker, waiting in its send, is done with the manifest it read from
  // the same package: the window takes it over instead of reading it again.
  ZUpdater* worker = Updater();
  // If the worker hands over its manifest, RefreshExecutable reuses it instead of reading it
  // again; without a worker the manifest is read.
  const ManifestSource manifest = worker && worker->TakeManifest(&window_index_)
                                      ? ManifestSource::kTakenOver
                                      : ManifestSource::kRead;
  const ExeRefreshResult refreshed =
      RefreshExecutable(ReadGameExeName(), GlobalServerList().current_version,
                        GlobalServerList().base_version, &window_index_, manifest);
  if (!refreshed.ok) {
    Box(LoadMessage(IDS_UNZIP_ERROR));
    CloseLauncher();
    return;
  }
  LaunchGame(refreshed.launch_name);
}

void CMainDlg::LaunchGame(const std::wstring& name) {
  const std::wstring working_dir = CurrentDirectory();
  // A result of 0 means the first-start check refused, and nothing is started.
  if (RunFirstStartCheck() == 0) {
    Box(kFirstStartRefused);
    CloseLauncher();
    return;
  }
  GameStartSystem& system = StartSystem();
  const GameStartOutcome outcome = StartGame(system, working_dir, name, launch_arguments_);
  // The failure box comes first, and the log, the pause and the close follow whether or not the
  // game started.
  if (!outcome.started) Box(GameStartFailureText(outcome));
  launch_time_ = LogGameStart(system, outcome, start_time_);
  system.Pause(kCloseAfterStartMs);
  CloseLauncher();
}

void CMainDlg::OnUpdateError(WPARAM kind, LPARAM flag) {
  if (closing_ || UpdaterStopRequested()) return;
  if (kind == kUpdateErrorServerList) {
    // Flag 0 asks the worker to fetch the server list again; any other flag reports the failure
    // and closes.
    if (flag == 0) {
      if (ZUpdater* worker = Updater()) worker->Post(UM_WORKER_GET_SERVERLIST, 0, 0);
      return;
    }
    Box(LoadMessage(IDS_SERVER_LIST_FAILED));
    CloseLauncher();
    return;
  }
  if (kind == kUpdateErrorMissingPackages) {
    const ZUpdater* worker = Updater();
    const wchar_t* missing = worker ? worker->missing_version_text() : L"";
    OfferUpdateOrTell(FormatMessageText(LoadMessage(IDS_PACKAGES_MISSING).c_str(), missing),
                      FormatMessageText(LoadMessage(IDS_OFFER_UPDATE_MISSING).c_str(), missing));
  }
}

int CMainDlg::Box(const std::wstring& text, UINT type) {
  if (probes_) probes_->WaitUntilEnded(kBoxWaitForProbesMs);
  return ShowMessageBox(hwnd_, text, LoadMessage(IDS_CAPTION), type);
}

void CMainDlg::OfferUpdateOrTell(const std::wstring& fact, const std::wstring& offer) {
  // After a download, or with no downloader beside the launcher, only the fact is told. A declined
  // offer or a downloader that cannot start also closes without an update.
  if (after_download_ || !DownloaderBeside()) {
    Box(fact);
  } else if (Box(offer, MB_YESNO) == IDYES) {
    const bool started = StartDownloaderForUpdate(command_text_);
    LaunchLogf("update now: %s\n", started ? "downloader.exe started" : "downloader.exe cannot be started");
    if (!started) Box(fact);
  } else {
    LaunchLogWrite("update now: declined\n");
  }
  CloseLauncher();
}

void CMainDlg::CloseLauncher() {
  // Set first, so worker messages that arrive during the WM_CLOSE send below return early.
  closing_ = true;
  ReleaseDirect3D();
  ShowWindow(hwnd_, SW_HIDE);
  if (owner_) SendMessageW(owner_, WM_CLOSE, 0, 0);
}

int CMainDlg::RunFirstStartCheck() {
  const int result = ::RunFirstStartCheck(window_index_, GlobalServerList().base_version,
                                          d3d9_check_ != 0, hwnd_, probes_);
  ReleaseDirect3D();  // the last use in a run
  return result;
}

bool CMainDlg::CheckD3D9() {
  // Without injected probes, the dialog creates its own, owned by own_probes_ and used for the
  // rest of the run.
  if (!probes_) {
    own_probes_ = std::make_unique<CGraphicsProbes>();
    probes_ = own_probes_.get();
  }
  return probes_->TakeD3D9Check();
}

void CMainDlg::ReleaseDirect3D() {
  if (probes_) probes_->ReleaseDirect3D();
}

bool CMainDlg::StartWorker() { return StartUpdater(hwnd_); }

void CMainDlg::StopWorker() { StopUpdater(); }

GameStartSystem& CMainDlg::StartSystem() {
  // One stateless system shared by every start in the process.
  static RealGameStartSystem real;
  return real;
}
