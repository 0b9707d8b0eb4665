/*
 * Brings an installation up to the release index's latest version. RunDownload fetches the server
 * list, then fetches the signed index and accepts it, possibly after fetching a key statement. It
 * plans which packages (some as deltas) and programs to fetch, checks free space, then hands the
 * jobs to PackageRun. PackageRun drives up to eight libcurl transfers in one multi loop, rebuilds
 * deltas on its own thread, verifies each package and moves it into System. Programs are swapped
 * only after every package is in place, and the version is written last. Each step reports failure
 * as a RunResult that ends the run.
 */
#include "download/download_engine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file_flush.h"
#include "base/file_names.h"
#include "base/launch_log.h"
#include "base/sha256.h"
#include "download/disk_flusher.h"
#include "package/archive_check.h"
#include "package/package_delta.h"
#include "package/patch_list.h"
#include "package/qvk_archive.h"
#include "package/release_index.h"
#include "update/download_plan.h"
#include "update/http_transfer.h"
#include "update/program_swap.h"
#include "update/serverlist_download.h"

namespace fs = std::filesystem;

namespace {

constexpr char kIndexFile[] = "packages.txt";
constexpr char kKeyStatementFile[] = "keys.txt";
// Left free beside the packages: the launcher, its logs and the game need room too.
constexpr uint64_t kSpaceMargin = 16ull << 20;

// Steady-clock milliseconds, so waits, throttles and retry delays are not disturbed when the wall
// clock is changed.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The hook, when set, supplies the Unix time used to judge the index's expiry. Otherwise the
// system clock is used.
int64_t UnixNow(const DownloadHooks& hooks) {
  if (hooks.now) return hooks.now();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Waits `ms`, ending early when `stop` becomes true. False when stopped.
bool WaitUnlessStopped(int ms, const std::atomic<bool>& stop) {
  // Sleeps in slices of at most 50 ms so a stop is seen promptly. A 120 ms wait runs as 50, 50 and
  // 20 ms.
  const int64_t end = NowMs() + ms;
  while (!stop.load()) {
    const int64_t left = end - NowMs();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
  return false;
}

std::string HexDigest(const Sha256Digest& d) { return Sha256Hex(d); }

// 0 on any error, so a missing partial file means nothing to resume.
uint64_t FileSize(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Reads 64 KiB at a time. The last, short read is still hashed through gcount before the stream
// fails at end of file. bad() then tells a read error apart from the normal end.
std::optional<Sha256Digest> HashWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  Sha256Digest digest;
  if (!hash.Final(&digest)) return std::nullopt;
  return digest;
}

// "Z:" on Windows, "/" elsewhere: what the player frees space on.
std::string DriveOf(const fs::path& root) {
  const fs::path drive = root.has_root_name() ? root.root_name() : root.root_path();
  return drive.u8string();
}

std::string JoinUrl(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

const char* FailureName(Failure f) {
  switch (f) {
    case Failure::kConnection: return "connection failed";
    case Failure::kServerBusy: return "server busy";
    case Failure::kStalled: return "stalled";
    case Failure::kNotFound: return "not found";
    case Failure::kNotAPackage: return "not the package";
    case Failure::kHashMismatch: return "damaged";
    case Failure::kRefusedSource: return "source refused";
    case Failure::kRangeRefused: return "range refused";
    case Failure::kDiskWrite: return "disk write failed";
  }
  // Reached only for a value outside the listed enumerators.
  return "failed";
}

RunResult Fail(RunStatus status, std::string detail) {
  RunResult r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

RunResult RefusedIndex(IndexProblem problem, std::string detail) {
  RunResult r = Fail(RunStatus::kIndexRefused, std::move(detail));
  r.index_problem = problem;
  return r;
}

// ---- The release index ------------------------------------------------------

struct TextBody {
  size_t cap = kMaxReleaseIndexBytes;
  std::string text;
  bool too_long = false;
};

// Compares against the room left instead of adding to the size, so the sum cannot overflow. With a
// cap of 100, 90 held and a 20-byte chunk, 20 > 10 refuses it. Returning 0 instead of n makes
// libcurl end the transfer with a write error, and too_long records why.
size_t OnTextBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* body = static_cast<TextBody*>(user);
  const size_t n = size * count;
  if (n > body->cap - body->text.size()) {
    body->too_long = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

// libcurl calls this once the connection stands and before the request is sent. Aborting here
// means nothing is requested from a server that fails the TLS check.
int OnTextConnected(void* easy, char*, char*, int, int) noexcept {
  return PassesTlsServerCheck(static_cast<CURL*>(easy)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// A nonzero return makes libcurl abort the transfer, so a stop ends an index fetch in progress.
int OnTextProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// One GET of the index into memory, with the packages' network settings.
std::optional<Failure> FetchIndexOnce(CURL* easy, const std::string& url, const FetchSettings& settings,
                                      const std::atomic<bool>& stop, TextBody* body, long* status,
                                      int* retry_after_s) {
  // FetchIndexText reuses one body across tries, so what a failed try received must not carry
  // over.
  body->text.clear();
  body->too_long = false;
  SetFetchOptions(easy, url, settings);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnTextBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnTextConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, easy);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnTextProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stop);
  // A cache must not hand out an index older than the one published.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  *status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
  // Retry-After is capped at one hour. -1 means the server gave none.
  curl_off_t retry_after = -1;
  *retry_after_s = curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0
                       ? static_cast<int>(std::min<curl_off_t>(retry_after, 3600))
                       : -1;
  // Checked first: the write abort that too_long caused would otherwise be classified as an
  // ordinary curl error.
  if (body->too_long) return Failure::kNotAPackage;
  // Success needs both a clean transfer and HTTP 200. Anything ClassifyTransfer leaves unnamed
  // counts as not found.
  if (code == CURLE_OK && *status == 200) return std::nullopt;
  return ClassifyTransfer(code, *status, "", 0, 1).value_or(Failure::kNotFound);
}

// ---- The packages -----------------------------------------------------------

struct Job {
  PackageToFetch package;  // what is fetched: the package, or the delta that rebuilds it
  std::optional<PackageToFetch> rebuilds;  // while `package` is a delta: the package it rebuilds
  VersionNumber from = 0;  // the delta's from-version
  bool sources_checked = false;  // the installation was found to hold what the delta may refer to
  uint64_t spent = 0;      // bytes of a delta given up for the whole package
  // Index into PackageRun::sources_: the index's mirrors first, then the base URL. FallBack resets
  // it to 0.
  size_t source = 0;
  // Tries at the current source. It is reset when the job moves to the next source or falls back.
  int tries_here = 0;
  // Passed to DecideNextStep so repeated damage can end the job instead of looping.
  int hash_failures = 0;
  // Steady-clock time before which Run will not start the job, set from a retry delay.
  int64_t not_before_ms = 0;
  bool running = false;
  bool done = false;
  bool program = false;  // a program: it waits in download/ for the swap
  uint64_t on_disk = 0;  // bytes of its partial file (or its size once done)
};

struct Slot {
  CurlEasy easy;
  std::unique_ptr<PackageFetch> fetch;
  size_t job = 0;
  bool busy = false;
  // The partial file's size when this transfer began. 0 means the request had no Range.
  uint64_t start_bytes = 0;
  // Starts at start_bytes, so the first flush of a transfer is asked for only after 64 MiB more
  // has been written.
  uint64_t flush_asked_at = 0;  // file bytes when a flush was last asked for
  int64_t started_ms = 0;
};

// How much a partial file grows between two flushes on the flusher's thread.
constexpr uint64_t kFlushEveryBytes = 64 << 20;

// The run's jobs: each package (as its delta where one applies), then the
// programs.
std::vector<Job> PlanJobs(const ReleaseIndex& index, const std::vector<PackageToFetch>& fetch,
                          const std::vector<PackageToFetch>& programs, const fs::path& root, bool deltas) {
  std::vector<Job> jobs;
  for (const PackageToFetch& p : fetch) {
    Job job;
    job.package = p;
    // The index names at most one delta per target version here. Whether it is used depends on
    // ChooseDelta.
    const IndexedDelta* delta = index.FindDelta(p.version);
    int from_job = -1;
    // Finds a job of this run that fetches the delta's from-version. The loop keeps the last
    // match.
    for (size_t i = 0; delta && i < jobs.size(); ++i) {
      if (jobs[i].package.version == delta->from) from_job = static_cast<int>(i);
    }
    std::error_code ec;
    // Whether the installation already holds the from-version's package, which the delta is
    // applied against.
    const bool from_in_system =
        delta && fs::is_regular_file(root / "System" / PackageFileName(delta->from), ec);
    if (deltas && ChooseDelta(index, p, from_in_system, from_job >= 0)) {
      job.rebuilds = p;
      job.from = delta->from;
      job.package.file_name = delta->file_name;
      job.package.size = delta->size;
      job.package.sha256 = delta->sha256;
      const uint64_t partial = FileSize(root / kDownloadDir / delta->file_name);
      // A partial delta larger than the delta itself cannot be a prefix of it, so the fetch starts
      // at 0.
      job.package.resume_from = partial <= delta->size ? partial : 0;
    }
    // on_disk drives progress and resuming. Start recomputes resume_from from it at every try.
    job.on_disk = job.package.resume_from;
    jobs.push_back(job);
  }
  for (const PackageToFetch& p : programs) {
    Job job;
    job.package = p;
    job.on_disk = p.resume_from;
    job.program = true;
    jobs.push_back(job);
  }
  return jobs;
}

class PackageRun {
 public:
  PackageRun(const InstallationState& installation, const DownloadSettings& settings, const DownloadHooks& hooks,
             const std::atomic<bool>& stop, const ReleaseIndex& index, std::vector<Job> jobs)
      : installation_(installation), settings_(settings), hooks_(hooks), stop_(stop), index_(index),
        jobs_(std::move(jobs)) {
    // The base URL is the last source, so a job reaches it only after every mirror has been given
    // up.
    for (const std::string& m : index.mirrors) sources_.push_back(m);
    sources_.push_back(installation.server_list_base_url);
    // Deltas count with their own size. FallBack corrects total_ when a job switches to the whole
    // package.
    for (const Job& job : jobs_) total_ += job.package.size;
  }

  // Fetches every job; nullopt when all are in System.
  std::optional<RunResult> Run();

 private:
  // For a delta job this is the delta's partial file; after FallBack it is the package's.
  fs::path PartialPath(const Job& job) const { return installation_.root / kDownloadDir / job.package.file_name; }
  enum class Started { kTransfer, kChecksOnly, kFileRefused };
  Started Start(Slot& slot, size_t job_index);
  // Handles a finished transfer; a result ends the run.
  std::optional<RunResult> Finished(Slot& slot, CURLcode code);
  std::optional<RunResult> Placed(Job& job);
  // Rebuilds the package from its fetched delta into download/.
  enum class Rebuilt { kYes, kFellBack, kStopped };
  Rebuilt Rebuild(Job& job);
  // Renames `from` to `to`, retried for as long as a refused move into
  // System; the reason it was refused, or empty.
  std::string MoveRetrying(const fs::path& from, const fs::path& to);
  // Gives the delta up: the package is fetched whole from the first source.
  void FallBack(Job& job, const std::string& why);
  bool EarlierPackagesPlaced(size_t job_index) const;
  // Falls back to the whole package unless the installation holds every
  // copy the delta may refer to.
  void CheckDeltaSources(Job& job);
  // `trusted_bytes`: how much of the partial file came from earlier tries
  // and this one did not replace; `from_start`: the request had no Range.
  std::optional<RunResult> Failed(Job& job, Failure failure, const FetchOutcome& outcome, int retry_after_s,
                                  bool from_start, uint64_t trusted_bytes);
  void AbortAll();
  // After each piece of a transfer is written: progress, flushes, the stop.
  bool OnBytes(Slot& slot);

  void Report(bool force);

  const InstallationState& installation_;
  const DownloadSettings& settings_;
  const DownloadHooks& hooks_;
  const std::atomic<bool>& stop_;
  const ReleaseIndex& index_;
  std::vector<std::string> sources_;
  std::vector<Job> jobs_;
  std::vector<Slot> slots_;
  CurlMulti multi_;
  uint64_t total_ = 0;
  std::string current_;
  int64_t last_report_ms_ = 0;
  DiskFlusher flusher_;  // last: it stops before the files it flushes go
};

// Programs are skipped: a delta only refers to packages. Every package job before job_index must
// be done.
bool PackageRun::EarlierPackagesPlaced(size_t job_index) const {
  for (size_t i = 0; i < job_index; ++i) {
    if (!jobs_[i].program && !jobs_[i].done) return false;
  }
  return true;
}

// The from-version's manifest is read only when that version lives in a patch package. Otherwise
// versions stays empty and HoldsDeltaSources judges without it.
void PackageRun::CheckDeltaSources(Job& job) {
  const fs::path system = installation_.root / "System";
  std::optional<std::vector<int32_t>> versions;
  if (HeldInPatchPackage(job.from, index_.base)) {
    QvkArchivePtr archive(QvkOpen((system / PackageFileName(job.from)).u16string().c_str()));
    std::string text;
    PatchListIndex manifest;
    std::vector<int32_t> read;
    if (archive && QvkReadAll(archive.get(), u"PatchList.txt", &text) == 0 &&
        ParsePatchList(std::move(text), PatchListMode::kWorker, &manifest, &read)) {
      versions = std::move(read);
    }
  }
  VersionNumber lacking = 0;
  // Records the first version asked for that is absent from System, so the fallback message can
  // name it.
  const auto present = [&](VersionNumber v) {
    std::error_code ec;
    if (fs::is_regular_file(system / PackageFileName(v), ec)) return true;
    if (lacking == 0) lacking = v;
    return false;
  };
  if (!HoldsDeltaSources(job.from, index_.base, versions, present)) {
    // With no absent package recorded, the failure can only come from the manifest, which was
    // unreadable.
    FallBack(job, lacking ? "the installation lacks " + PackageFileName(lacking) + ", which it may refer to"
                          : "the manifest of " + IndexVersionText(job.from) + " cannot be read");
  }
}

PackageRun::Started PackageRun::Start(Slot& slot, size_t job_index) {
  Job& job = jobs_[job_index];
  // Done once per job, at its first start. Run starts a delta job only after every earlier package
  // is placed, so the check sees them in System.
  if (job.rebuilds && !job.sources_checked) {
    job.sources_checked = true;
    CheckDeltaSources(job);
  }
  const std::string url = JoinUrl(sources_[job.source], job.package.file_name);
  // A partial file grown past the package's size cannot be resumed and starts over at 0.
  job.package.resume_from = job.on_disk <= job.package.size ? job.on_disk : 0;
  slot.fetch = std::make_unique<PackageFetch>(slot.easy.get(), url, PartialPath(job), job.package, settings_.fetch);
  slot.job = job_index;
  slot.busy = true;
  slot.started_ms = NowMs();
  job.running = true;
  current_ = job.package.file_name;
  // Returning here leaves slot.busy set. Run clears it and treats the refusal as a disk write
  // failure.
  if (!slot.fetch->Prepare()) return Started::kFileRefused;
  slot.start_bytes = slot.fetch->file_bytes();
  slot.flush_asked_at = slot.start_bytes;
  // The partial file already holds every byte: no transfer is made, and Run finishes it at once
  // with the checks.
  if (slot.fetch->Whole()) return Started::kChecksOnly;
  // The hook keeps a reference to the slot. slots_ is sized once before Run's loop and never
  // resized, so the reference stays valid.
  slot.fetch->set_write_hook([this, &slot] { return OnBytes(slot); });
  LaunchLogf("GET %s from byte %llu of %llu\n", url.c_str(), static_cast<unsigned long long>(slot.start_bytes),
             static_cast<unsigned long long>(job.package.size));
  curl_multi_add_handle(multi_.get(), slot.easy.get());
  return Started::kTransfer;
}

PackageRun::Rebuilt PackageRun::Rebuild(Job& job) {
  const PackageToFetch& package = *job.rebuilds;
  const fs::path delta = PartialPath(job);
  const fs::path target = installation_.root / kDownloadDir / package.file_name;
  // A separate name keeps a half-written rebuild from ever standing under the package's own name
  // in download/.
  const fs::path rebuilt = installation_.root / kDownloadDir / RebuiltPackageName(package.version);
  RebuildRequest request;
  request.delta = delta;
  request.system_dir = installation_.root / "System";
  request.out = rebuilt;
  request.version = package.version;
  request.from = job.from;
  request.base = index_.base;
  request.package_size = package.size;
  request.package_sha256 = package.sha256;
  // The rebuild runs on this thread: the other transfers and the progress
  // are served from its stop check, some ten times a second.
  int64_t served_ms = NowMs();
  // RebuildPackage calls this often. The multi handle is pumped and progress reported at most
  // every 100 ms, so other transfers keep moving during a long rebuild.
  request.stopped = [this, &served_ms] {
    if (NowMs() - served_ms >= 100) {
      served_ms = NowMs();
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      Report(false);
    }
    return stop_.load();
  };
  const int64_t started = NowMs();
  std::string detail;
  const RebuildStatus status = RebuildPackage(request, &detail);
  // Nothing is removed, so the next run can rebuild from the same delta.
  if (status == RebuildStatus::kStopped) return Rebuilt::kStopped;  // the delta is kept for the next run
  std::string refused;
  // Renamed onto the package's partial path in download/. From there Placed treats it like a
  // fetched package.
  if (status == RebuildStatus::kRebuilt) refused = MoveRetrying(rebuilt, target);
  if (status != RebuildStatus::kRebuilt || !refused.empty()) {
    std::error_code ec;
    fs::remove(rebuilt, ec);
    // A stop during the retrying move must cancel the run instead of giving up the delta.
    if (stop_.load()) return Rebuilt::kStopped;
    FallBack(job, "cannot rebuild " + package.file_name + ": " + (refused.empty() ? detail : refused));
    return Rebuilt::kFellBack;
  }
  std::error_code ec;
  // The delta is removed only once the rebuilt package stands under its name.
  fs::remove(delta, ec);
  LaunchLogf("%s: rebuilt from %s in %.1f s\n", package.file_name.c_str(), job.package.file_name.c_str(),
             static_cast<double>(NowMs() - started) / 1000.0);
  return Rebuilt::kYes;
}

std::string PackageRun::MoveRetrying(const fs::path& from, const fs::path& to) {
  // Retries every 250 ms until move_retry_ms has passed or a stop is asked for. The last error
  // text is returned, or "refused" when it has none.
  const int64_t give_up = NowMs() + settings_.move_retry_ms;
  std::error_code ec;
  for (;;) {
    fs::rename(from, to, ec);
    if (!ec) return "";
    if (stop_.load() || NowMs() >= give_up) return ec.message().empty() ? "refused" : ec.message();
    // A virus scanner may hold the new file for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void PackageRun::FallBack(Job& job, const std::string& why) {
  std::error_code ec;
  fs::remove(PartialPath(job), ec);
  LaunchLogf("%s: %s; fetching %s whole\n", job.package.file_name.c_str(), why.c_str(),
             job.rebuilds->file_name.c_str());
  // The window counts what is actually fetched: the delta's bytes so far, then the package.
  const uint64_t fetched = std::min(job.on_disk, job.package.size);
  total_ = total_ - job.package.size + fetched;
  job.spent += fetched;
  job.package = *job.rebuilds;
  job.rebuilds.reset();
  job.source = 0;
  job.tries_here = 0;
  job.hash_failures = 0;
  job.not_before_ms = 0;
  job.running = false;
  job.done = false;
  // A partial of the whole package may remain from an earlier run. It is resumed when not larger
  // than the package.
  const uint64_t partial = FileSize(PartialPath(job));
  job.on_disk = partial <= job.package.size ? partial : 0;
  job.package.resume_from = job.on_disk;
  total_ += job.package.size;
}

std::optional<RunResult> PackageRun::Placed(Job& job) {
  if (job.rebuilds) {
    // After kYes, job.rebuilds stays set, so `placed` below is the rebuilt package in download/.
    switch (Rebuild(job)) {
      case Rebuilt::kYes: break;
      case Rebuilt::kFellBack: return std::nullopt;  // the package comes whole
      case Rebuilt::kStopped: return Fail(RunStatus::kCancelled, "cancelled");
    }
  }
  if (stop_.load()) return Fail(RunStatus::kCancelled, "cancelled");
  const PackageToFetch& placed = job.rebuilds ? *job.rebuilds : job.package;
  const fs::path partial = installation_.root / kDownloadDir / placed.file_name;
  // Programs get no archive check: their hash was checked by the fetch.
  const std::vector<std::string> problems =
      job.program ? std::vector<std::string>() : CheckPackageArchive(partial, placed.version, index_.base);
  // A bad rebuild gives the delta up instead of failing the run.
  if (!problems.empty() && job.rebuilds) {
    std::error_code ec;
    fs::remove(partial, ec);
    FallBack(job, "the rebuilt package fails its archive check: " + problems.front());
    return std::nullopt;
  }
  if (!problems.empty()) {
    LaunchLogf("%s: archive check failed: %s\n", job.package.file_name.c_str(), problems.front().c_str());
    FetchOutcome outcome;
    outcome.file_bytes = job.on_disk;
    // Reported as damage, so it counts toward hash_failures. With trusted_bytes 0 the partial file
    // is removed.
    return Failed(job, Failure::kHashMismatch, outcome, -1, false, 0);
  }
  // The file's data reaches the disk before it is moved into System or left for the swap.
  if (!FlushFileToDisk(partial)) {
    LaunchLogf("%s: cannot be flushed to the disk\n", placed.file_name.c_str());
    FetchOutcome outcome;
    outcome.file_bytes = job.on_disk;
    return Failed(job, Failure::kDiskWrite, outcome, -1, false, job.on_disk);
  }
  // A program stays in download/ until SwapPrograms runs after every package is placed.
  if (job.program) {
    job.done = true;
    job.running = false;
    job.on_disk = job.package.size;
    LaunchLogf("%s: verified, waits in %s for the swap\n", job.package.file_name.c_str(), kDownloadDir);
    return std::nullopt;
  }
  const fs::path target = installation_.root / "System" / placed.file_name;
  const std::string refused = MoveRetrying(partial, target);
  if (!refused.empty()) {
    // A stop during the retrying move cancels instead of reporting a refused move.
    if (stop_.load()) return Fail(RunStatus::kCancelled, "cancelled");
    LaunchLogf("%s: cannot move into System: %s\n", placed.file_name.c_str(), refused.c_str());
    RunResult r = Fail(RunStatus::kMoveRefused, "System refuses " + placed.file_name + ": " + refused);
    r.package = placed.file_name;
    return r;
  }
  job.done = true;
  job.running = false;
  job.on_disk = job.package.size;
  LaunchLogf("%s: verified and placed in System\n", placed.file_name.c_str());
  return std::nullopt;
}

std::optional<RunResult> PackageRun::Failed(Job& job, Failure failure, const FetchOutcome& outcome,
                                            int retry_after_s, bool from_start, uint64_t trusted_bytes) {
  job.running = false;
  const bool damaged = failure == Failure::kHashMismatch;
  if (damaged) ++job.hash_failures;
  ++job.tries_here;
  SourceState state;
  state.tries_here = job.tries_here;
  // Another source exists only while the job's index is not the last of sources_.
  state.another_source = job.source + 1 < sources_.size();
  state.hash_failures = job.hash_failures;
  state.retry_after_s = retry_after_s;
  state.from_start = from_start;
  const NextStep step = DecideNextStep(failure, state);
  // A delta that does not come is no failure of the run: the package comes whole.
  if (job.rebuilds && (damaged || step.kind == NextStep::kGiveUp)) {
    FallBack(job, std::string(FailureName(failure)) + " from every source");
    return std::nullopt;
  }
  const fs::path partial = PartialPath(job);
  std::error_code ec;
  // A damaged file or a restart keeps none of the partial file.
  if (damaged || step.kind == NextStep::kRestartFile) {
    fs::remove(partial, ec);
    job.on_disk = 0;
  } else if (failure == Failure::kNotAPackage) {
    // What a source sent that is not the package (a wrong size, a body too
    // long) must not be continued from another source: back to what earlier
    // tries left.
    if (trusted_bytes == 0) {
      fs::remove(partial, ec);
    } else if (FileSize(partial) > trusted_bytes) {
      fs::resize_file(partial, trusted_bytes, ec);
      // If the file cannot be cut back, it is removed, so no untrusted bytes remain.
      if (ec) fs::remove(partial, ec);
    }
    job.on_disk = FileSize(partial);
  } else {
    job.on_disk = FileSize(partial);
  }
  const std::string url = JoinUrl(sources_[job.source], job.package.file_name);
  switch (step.kind) {
    case NextStep::kRetrySameSource:
      LaunchLogf("%s: %s, try %d again in %d ms\n", url.c_str(), FailureName(failure), job.tries_here + 1,
                 step.delay_ms);
      // Run skips the job until this time. Its slot is free for other jobs meanwhile.
      job.not_before_ms = NowMs() + step.delay_ms;
      return std::nullopt;
    case NextStep::kResume:
    case NextStep::kRestartFile:
      LaunchLogf("%s: %s, %s\n", url.c_str(), FailureName(failure),
                 step.kind == NextStep::kResume ? "resuming" : "starting the file again");
      job.not_before_ms = 0;
      return std::nullopt;
    case NextStep::kNextSource:
      // The next source starts with fresh tries. on_disk is kept, so it may resume what earlier
      // sources sent.
      ++job.source;
      job.tries_here = 0;
      job.not_before_ms = 0;
      LaunchLogf("%s: %s, next source %s\n", url.c_str(), FailureName(failure), sources_[job.source].c_str());
      return std::nullopt;
    case NextStep::kGiveUp:
      break;
  }
  LaunchLogf("%s: %s, giving up\n", url.c_str(), FailureName(failure));
  RunResult r;
  r.package = job.package.file_name;
  r.server = url;
  r.failure = failure;
  r.http_status = outcome.status;
  if (failure == Failure::kDiskWrite) {
    r.status = RunStatus::kDiskFull;
    uint64_t left = 0;
    // Bytes each unfinished job still lacks. A 100 MB job with 40 MB on disk adds 60 MB; done jobs
    // add nothing.
    for (const Job& j : jobs_) left += j.done ? 0 : j.package.size - std::min(j.on_disk, j.package.size);
    r.bytes_needed = left;
    // Unknown free space counts as none: a full drive may not tell (the
    // library then reports all ones without an error).
    std::error_code space_error;
    // The free_space hook, when set, replaces the file system's figure.
    const uint64_t measured = hooks_.free_space ? hooks_.free_space(installation_.root)
                                                : fs::space(installation_.root, space_error).available;
    const bool known = !space_error && measured != std::numeric_limits<uint64_t>::max();
    r.bytes_free = known ? measured : 0;
    LaunchLogf("%s: %s bytes free on %s, %llu bytes still to write\n", job.package.file_name.c_str(),
               known ? std::to_string(measured).c_str() : "unknown", DriveOf(installation_.root).c_str(),
               static_cast<unsigned long long>(left));
    r.drive = DriveOf(installation_.root);
    r.detail = "not enough free space on " + DriveOf(installation_.root) + " to write " + job.package.file_name;
    // With 60 MB left and the 16 MB margin, 500 MB free makes it a refused write, while 70 MB free
    // stays disk full.
    if (r.bytes_free >= left + kSpaceMargin) {
      // The drive has room (with the margin asked for before the start): the
      // file itself refused (a scanner, rights). What a failed write counted
      // may not be on the disk, so a nearly full drive stays "disk full".
      r.status = RunStatus::kWriteRefused;
      r.detail = job.package.file_name + " cannot be written";
    }
  } else if (damaged) {
    r.status = RunStatus::kPackageDamaged;
    r.detail = job.package.file_name + " arrived damaged twice";
  } else {
    // Connection, busy and stalled failures mean the server; the others mean the package.
    r.status = failure == Failure::kConnection || failure == Failure::kServerBusy || failure == Failure::kStalled
                   ? RunStatus::kServerUnreachable
                   : RunStatus::kPackageUnavailable;
    r.detail = std::string(FailureName(failure)) + (outcome.status ? " (HTTP " + std::to_string(outcome.status) + ")" : "");
  }
  return r;
}

std::optional<RunResult> PackageRun::Finished(Slot& slot, CURLcode code) {
  slot.busy = false;
  Job& job = jobs_[slot.job];
  // Settled before Finish and before the file is judged or moved.
  flusher_.Settle(PartialPath(job));
  const FetchOutcome outcome = slot.fetch->Finish(code);
  curl_off_t retry_after = -1;
  // Read before the fetch is reset. Finish reads the same easy handle.
  if (curl_easy_getinfo(slot.easy.get(), CURLINFO_RETRY_AFTER, &retry_after) != CURLE_OK) retry_after = -1;
  const double seconds = static_cast<double>(NowMs() - slot.started_ms) / 1000.0;
  LaunchLogf("%s: curl %d, HTTP %ld, %llu of %llu bytes, %llu received in %.1f s, expected %s, got %s\n",
             job.package.file_name.c_str(), static_cast<int>(outcome.curl_code), outcome.status,
             static_cast<unsigned long long>(outcome.file_bytes), static_cast<unsigned long long>(job.package.size),
             static_cast<unsigned long long>(slot.fetch->bytes_received()), seconds,
             HexDigest(job.package.sha256).c_str(),
             outcome.sha256 ? HexDigest(*outcome.sha256).c_str() : "-");
  const bool from_start = slot.start_bytes == 0;
  // When the fetch rewrote the file from its start, none of the bytes from earlier tries remain to
  // be trusted.
  const uint64_t trusted_bytes = slot.fetch->wrote_from_start() ? 0 : slot.start_bytes;
  slot.fetch.reset();
  // The file's size now, also on failure, so Failed and Report start from it.
  job.on_disk = outcome.file_bytes;
  if (!outcome.failure) return Placed(job);
  const int retry_after_s = retry_after > 0 ? static_cast<int>(std::min<curl_off_t>(retry_after, 3600)) : -1;
  return Failed(job, *outcome.failure, outcome, retry_after_s, from_start, trusted_bytes);
}

bool PackageRun::OnBytes(Slot& slot) {
  // Asks the flusher about every 64 MiB of growth. A transfer starting at 10 MiB asks at 74 MiB,
  // then at the size reached then plus 64 MiB.
  if (slot.fetch->file_bytes() >= slot.flush_asked_at + kFlushEveryBytes) {
    slot.flush_asked_at = slot.fetch->file_bytes();
    flusher_.Request(PartialPath(jobs_[slot.job]));
  }
  Report(false);
  // False once a stop is asked for. The fetch then ends its transfer.
  return !stop_.load();
}

void PackageRun::AbortAll() {
  for (Slot& slot : slots_) {
    if (!slot.busy) continue;
    curl_multi_remove_handle(multi_.get(), slot.easy.get());
    // Finish is still called, so the partial file is closed and kept for resuming.
    slot.fetch->Finish(CURLE_ABORTED_BY_CALLBACK);  // closes the partial file, which is kept
    slot.fetch.reset();
    slot.busy = false;
  }
}

void PackageRun::Report(bool force) {
  if (!hooks_.progress) return;
  const int64_t now = NowMs();
  // Unforced reports come at most every 100 ms.
  if (!force && now - last_report_ms_ < 100) return;
  last_report_ms_ = now;
  DownloadProgress p;
  p.bytes_total = total_;
  // Each count is capped at the job's size, so a partial file grown too large cannot push
  // bytes_done past the total.
  for (const Job& j : jobs_) p.bytes_done += j.spent + std::min(j.on_disk, j.package.size);
  for (const Slot& s : slots_) {
    if (!s.busy) continue;
    const Job& j = jobs_[s.job];
    const uint64_t now_on_disk = s.fetch->file_bytes();
    // A running job's stored on_disk is replaced by what its file holds at this moment.
    p.bytes_done = p.bytes_done - std::min(j.on_disk, j.package.size) + std::min(now_on_disk, j.package.size);
  }
  p.package = current_;
  hooks_.progress(p);
}

std::optional<RunResult> PackageRun::Run() {
  if (!multi_.get()) return Fail(RunStatus::kServerUnreachable, "libcurl cannot start");
  // Between 1 and 8 transfers at once, whatever the settings say.
  const int parallel = std::clamp(settings_.parallel, 1, 8);
  slots_.resize(static_cast<size_t>(parallel));
  for (Slot& s : slots_) {
    if (!s.easy.get()) return Fail(RunStatus::kServerUnreachable, "libcurl cannot start");
  }
  Report(true);
  for (;;) {
    if (stop_.load()) {
      AbortAll();
      Report(true);
      return Fail(RunStatus::kCancelled, "cancelled");
    }
    // Fill the free slots with jobs that may start now.
    int64_t next_wake = NowMs() + 100;
    for (Slot& slot : slots_) {
      if (slot.busy) continue;
      // The slot keeps taking jobs until one starts a transfer. Jobs that are already whole or
      // refused finish here and leave the slot free.
      for (size_t i = 0; i < jobs_.size(); ++i) {
        Job& job = jobs_[i];
        if (job.done || job.running) continue;
        // A delta refers to copies in earlier packages: those fetched in
        // this run must be in place before it is judged and fetched.
        if (job.rebuilds && !EarlierPackagesPlaced(i)) continue;
        if (job.not_before_ms > NowMs()) {
          next_wake = std::min(next_wake, job.not_before_ms);
          continue;
        }
        const Started started = Start(slot, i);
        if (started == Started::kTransfer) break;
        std::optional<RunResult> r;
        if (started == Started::kChecksOnly) {
          r = Finished(slot, CURLE_OK);  // the partial file is whole: only the checks remain
        } else {
          slot.busy = false;
          slot.fetch.reset();
          // A partial file that cannot be opened is handled as a failed disk write. What is on
          // disk counts as trusted.
          r = Failed(job, Failure::kDiskWrite, FetchOutcome(), -1, false, job.on_disk);
        }
        if (r) {
          AbortAll();
          return r;
        }
      }
    }
    // Also reached when every job finished without a transfer.
    if (std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.done; })) {
      Report(true);
      return std::nullopt;
    }
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    // The loop's top sees the stop, aborts every transfer and returns cancelled.
    if (stop_.load()) continue;  // the transfers a stop ended are not failures
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &running)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (Slot& slot : slots_) {
        // Matches the finished handle to its slot. Each slot owns one easy handle.
        if (!slot.busy || slot.easy.get() != msg->easy_handle) continue;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_.get(), slot.easy.get());
        if (std::optional<RunResult> r = Finished(slot, code)) {
          AbortAll();
          Report(true);
          return r;
        }
        break;
      }
    }
    Report(false);
    // Waits for socket activity or until next_wake, never longer than 100 ms, so stops and retry
    // times are seen.
    const int64_t wait = std::clamp<int64_t>(next_wake - NowMs(), 0, 100);
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait), nullptr);
  }
}

// ---- The programs -------------------------------------------------------------

// The programs of the index whose installed copy differs from it: fetched
// into download/ under their served names (resumed like a package).
std::vector<PackageToFetch> ProgramsToFetch(const ReleaseIndex& index, const fs::path& root) {
  std::vector<PackageToFetch> fetch;
  for (const IndexedProgram& p : index.programs) {
    const fs::path installed = root / p.installed_name;
    // Hashed only when sizes match: a different size already means the copy differs.
    if (FileSize(installed) == p.size) {
      const std::optional<Sha256Digest> digest = HashWholeFile(installed);
      if (digest && *digest == p.sha256) continue;
    }
    PackageToFetch f;
    f.file_name = p.served_name;
    f.size = p.size;
    f.sha256 = p.sha256;
    const uint64_t partial = FileSize(root / kDownloadDir / p.served_name);
    // A leftover partial larger than the program cannot be a prefix and is not resumed.
    f.resume_from = partial <= p.size ? partial : 0;
    fetch.push_back(f);
  }
  return fetch;
}

// Swaps each fetched program in, a refused rename retried for as long as a
// refused move of a package.
std::optional<RunResult> SwapPrograms(const ReleaseIndex& index, const fs::path& root,
                                      const std::vector<PackageToFetch>& fetched, const DownloadSettings& settings) {
  DiskSwapFiles files(settings.move_retry_ms);
  for (const PackageToFetch& f : fetched) {
    const auto p = std::find_if(index.programs.begin(), index.programs.end(),
                                [&](const IndexedProgram& q) { return q.served_name == f.file_name; });
    // A fetched file the index no longer names as a program is skipped.
    if (p == index.programs.end()) continue;
    // The download program is the one running: it renames itself aside.
    const bool running = p->installed_name == "downloader.exe";
    // Stops at the first program that cannot be swapped. Programs swapped before it stay swapped.
    if (!SwapProgram(files, root / p->installed_name, root / kDownloadDir / p->served_name, running)) {
      LaunchLogf("%s: cannot be replaced by %s\n", p->installed_name.c_str(), p->served_name.c_str());
      RunResult r = Fail(RunStatus::kProgramNotReplaced, p->installed_name + " cannot be replaced");
      r.package = p->installed_name;
      return r;
    }
    LaunchLogf("%s: replaced by %s\n", p->installed_name.c_str(), p->served_name.c_str());
  }
  return std::nullopt;
}

// Deltas and rebuilt packages left in download/ by runs that were stopped or
// chose otherwise: once the installation is up to date nothing needs them.
void RemoveDeltaLeftovers(const fs::path& partial_dir) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  // Paths are collected first and removed afterwards, so the directory is not changed while it is
  // iterated.
  for (fs::directory_iterator it(partial_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().u8string();
    const auto ends = [&](const std::string& tail) {
      return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Only names starting "Verpatch" and ending in a delta or rebuilt suffix. Partial files of
    // packages and programs stay.
    if (name.rfind("Verpatch", 0) == 0 && (ends(".qvkd") || ends(".qvk.rebuilt"))) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) fs::remove(p, ec);
}

// ---- The run's steps ----------------------------------------------------------

// The server list, exactly as the launcher fetches, checks and stores it.
// `required` receives the version the list requires.
std::optional<RunResult> FetchServerList(const InstallationState& installation, const std::atomic<bool>& stop,
                                         VersionNumber* required) {
  const std::string& base_url = installation.server_list_base_url;
  HttpTransfer http(stop);
  int failures = 0;
  const fs::path stored = installation.root / kStoredServerListPath;
  // Given a fetched document, it parses that document; given none, the stored copy. Either way a
  // loaded list sets `required`.
  const ServerListLoader load = [&](const std::vector<unsigned char>* document) {
    ServerList list;
    const bool loaded =
        document ? LoadServerListDocument(*document, u"", list) : LoadServerListFile(stored, u"", list);
    if (loaded) *required = list.required_version;
    return loaded;
  };
  ServerListOutcome outcome = ServerListOutcome::kRetry;
  for (int attempt = 1; outcome == ServerListOutcome::kRetry; ++attempt) {
    if (stop.load()) return Fail(RunStatus::kCancelled, "cancelled");
    // Each try after the first waits the backoff for the tries so far.
    if (attempt > 1 && !WaitUnlessStopped(BackoffDelayMs(attempt - 1, -1), stop)) {
      return Fail(RunStatus::kCancelled, "cancelled");
    }
    outcome = DownloadServerlist(http, base_url, failures, load, stored);
  }
  // A stop that ended the fetching is reported as cancelled, not as an unreachable server.
  if (outcome == ServerListOutcome::kGiveUp) {
    if (stop.load()) return Fail(RunStatus::kCancelled, "cancelled");
    RunResult r = Fail(RunStatus::kServerUnreachable, "the server list cannot be fetched");
    r.server = ServerListUrl(base_url);
    return r;
  }
  return std::nullopt;
}

// A small text file from the base URL only (the release index, the key
// statement), at most `cap` bytes, retried like a package.
std::optional<RunResult> FetchIndexText(const std::string& url, const DownloadSettings& settings,
                                        const std::atomic<bool>& stop, size_t cap, std::string* text) {
  CurlEasy easy;
  if (!easy.get()) return Fail(RunStatus::kServerUnreachable, "libcurl cannot start");
  TextBody body;
  body.cap = cap;
  // One source only, so only a retry or resume step continues. Any other step ends the fetch.
  for (int tries = 1;; ++tries) {
    if (stop.load()) return Fail(RunStatus::kCancelled, "cancelled");
    long status = 0;
    int retry_after = -1;
    const std::optional<Failure> failure =
        FetchIndexOnce(easy.get(), url, settings.fetch, stop, &body, &status, &retry_after);
    LaunchLogf("GET %s: HTTP %ld, %llu bytes%s%s\n", url.c_str(), status,
               static_cast<unsigned long long>(body.text.size()), failure ? ", " : "",
               failure ? FailureName(*failure) : "");
    if (!failure) break;
    if (stop.load()) return Fail(RunStatus::kCancelled, "cancelled");
    SourceState state;
    state.tries_here = tries;
    state.retry_after_s = retry_after;
    const NextStep step = DecideNextStep(*failure, state);
    if (step.kind != NextStep::kRetrySameSource && step.kind != NextStep::kResume) {
      RunResult r = Fail(RunStatus::kServerUnreachable, url + ": " + FailureName(*failure) +
                                                            (status ? " (HTTP " + std::to_string(status) + ")" : ""));
      r.server = url;
      r.failure = failure;
      r.http_status = status;
      return r;
    }
    // Waits the delay the step gives, ending early on a stop.
    if (!WaitUnlessStopped(step.delay_ms, stop)) return Fail(RunStatus::kCancelled, "cancelled");
  }
  *text = std::move(body.text);
  return std::nullopt;
}

std::string KeyIds(const std::vector<EcPublicKey>& keys) {
  std::string ids;
  // Key ids joined by single spaces, or "none" when there are no keys.
  for (const EcPublicKey& key : keys) ids += (ids.empty() ? "" : " ") + KeyId(key);
  return ids.empty() ? "none" : ids;
}

// The key statement beside the index, for an installation that missed the
// index that rotated its keys: `statement` receives the keys it names when a
// root key the installation trusts signed it and it is newer than the keys
// held. A cancel or an unreachable server ends the run; a missing or refused
// statement leaves `statement` empty.
std::optional<RunResult> FetchKeyStatement(const InstallationState& installation, const DownloadSettings& settings,
                                           const std::atomic<bool>& stop, std::optional<KeyStatement>* statement) {
  const std::string url = JoinUrl(installation.server_list_base_url, kKeyStatementFile);
  std::string text;
  if (std::optional<RunResult> failed = FetchIndexText(url, settings, stop, kMaxKeyStatementBytes, &text)) {
    // An absent statement or one over the cap is no failure: the index is then judged with the
    // keys held.
    const bool missing = failed->failure == Failure::kNotFound || failed->failure == Failure::kNotAPackage;
    if (failed->status == RunStatus::kCancelled || !missing) return failed;
    LaunchLogf("no key statement: %s\n", failed->detail.c_str());
    return std::nullopt;
  }
  const SignatureCheck check = CheckIndexSignature(text, installation.keys);
  KeyStatement read;
  std::string error;
  // Only a valid signature by a root key is accepted. A release key cannot name keys.
  if (check.verdict != SignatureVerdict::kValid || check.role != KeyRole::kRoot) {
    LaunchLogf("key statement refused: %s\n", DescribeSignature(check, installation.keys).c_str());
  } else if (!ParseKeyStatement(text, &read, &error)) {
    LaunchLogf("key statement refused: %s\n", error.c_str());
  } else if (!TrustRecordsAreNewer(read.serial, installation.keys_serial)) {
    LaunchLogf("key statement of serial %llu ignored: the keys held are of serial %llu\n",
               static_cast<unsigned long long>(read.serial),
               static_cast<unsigned long long>(installation.keys_serial));
  } else {
    LaunchLogf("key statement of serial %llu, %s\n", static_cast<unsigned long long>(read.serial),
               DescribeSignature(check, installation.keys).c_str());
    *statement = read;
  }
  return std::nullopt;
}

// Verifies the index's signature over its raw bytes, only then parses and
// judges it, and adopts the keys it (or the key statement) names. Nothing is
// changed on a refusal.
std::optional<RunResult> AcceptIndex(const InstallationState& installation, const DownloadSettings& settings,
                                     const DownloadHooks& hooks, const std::atomic<bool>& stop,
                                     const std::string& url, std::string_view text, ReleaseIndex* index) {
  const auto refused = [&](IndexProblem problem, const std::string& detail) {
    RunResult r = RefusedIndex(problem, detail);
    r.server = url;
    return r;
  };
  if (!installation.keys_problem.empty()) {
    RunResult r = refused(IndexProblem::kKeysUnreadable,
                          "the installation's keys cannot be read: " + installation.keys_problem);
    // For this refusal the server field carries the key problem instead of the URL.
    r.server = installation.keys_problem;
    return r;
  }
  const bool has_keys = !installation.keys.empty();
  TrustedKeys keys = installation.keys;
  uint64_t keys_serial = installation.keys_serial;
  SignatureCheck signature = CheckIndexSignature(text, keys);
  // An unknown signing key may mean rotated keys. Only an installation holding root keys can check
  // a key statement.
  if (signature.verdict == SignatureVerdict::kUnknownKey && !keys.root.empty()) {
    std::optional<KeyStatement> statement;
    if (std::optional<RunResult> failed = FetchKeyStatement(installation, settings, stop, &statement)) {
      return failed;
    }
    if (statement) {
      keys = KeysAfter(keys, statement->trust_root, statement->trust_release);
      keys_serial = statement->serial;
      signature = CheckIndexSignature(text, keys);
    }
  }
  // An installation with no keys takes the index unsigned. One with keys refuses any signature
  // that is not valid.
  if (has_keys && signature.verdict != SignatureVerdict::kValid) {
    return refused(IndexProblem::kNotSigned, "the release index is refused: " + DescribeSignature(signature, keys));
  }
  LaunchLogf("release index %s%s\n", DescribeSignature(signature, keys).c_str(),
             has_keys ? "" : "; this installation has no keys to check it with");

  std::string error;
  if (!ParseReleaseIndex(text, index, &error)) {
    return refused(IndexProblem::kMalformed, "the release index is malformed: " + error);
  }
  LaunchLogf("index serial %llu, base %s, latest %s, %llu packages\n", static_cast<unsigned long long>(index->serial),
             IndexVersionText(index->base).c_str(), IndexVersionText(index->latest).c_str(),
             static_cast<unsigned long long>(index->packages.size()));
  const bool names_keys = !index->trust_root.empty() || !index->trust_release.empty();
  // Naming keys is refused unless the signature allows it; that decision is TrustRecordsAllowed's.
  if (has_keys && !TrustRecordsAllowed(*index, signature)) {
    return refused(IndexProblem::kNotSigned, "the release index names keys to trust but is not signed by a root key");
  }
  // Judged against the installation's base version, the highest serial seen and the current time.
  switch (JudgeIndex(*index, installation.base_version, installation.highest_serial, UnixNow(hooks))) {
    case IndexVerdict::kUsable:
      break;
    case IndexVerdict::kOlderSerial:
      return RefusedIndex(IndexProblem::kOlder, "the release index is older than one used before (serial " +
                                                    std::to_string(index->serial) + " < " +
                                                    std::to_string(installation.highest_serial) + ")");
    case IndexVerdict::kExpired:
      return RefusedIndex(IndexProblem::kExpired, "the release index expired at " + FormatUtcTime(index->expires));
    case IndexVerdict::kOtherBase:
      return RefusedIndex(IndexProblem::kOtherBase, "the release index is for base version " +
                                                        IndexVersionText(index->base) + ", the installation is " +
                                                        IndexVersionText(installation.base_version) +
                                                        ": it needs the full client");
  }
  // Keys from the key statement are kept in every branch; only the index's own records are weighed
  // here.
  if (names_keys && !has_keys) {
    // Trusting keys from an unchecked index would let anyone lock players out.
    LaunchLogf("the keys the index names are ignored: this installation has no keys\n");
  } else if (names_keys && !TrustRecordsAreNewer(index->serial, keys_serial)) {
    LaunchLogf("the keys the index names are ignored: the keys held are of serial %llu\n",
               static_cast<unsigned long long>(keys_serial));
  } else if (names_keys) {
    keys = KeysAfter(keys, *index);
    keys_serial = index->serial;
  }
  // Written also when only the serial grew: it guards against older rotations.
  if (keys.root != installation.keys.root || keys.release != installation.keys.release ||
      keys_serial > installation.keys_serial) {
    // A missing hook counts as a failed write. The run then stops before any package is fetched.
    if (!hooks.adopt_keys || !hooks.adopt_keys(keys, keys_serial, index->serial)) {
      return Fail(RunStatus::kVersionNotWritten, "update.ini cannot be written: the new keys were not adopted");
    }
    LaunchLogf("keys of serial %llu adopted: root %s; release %s\n", static_cast<unsigned long long>(keys_serial),
               KeyIds(keys.root).c_str(), KeyIds(keys.release).c_str());
  }
  return std::nullopt;
}

}  // namespace

RunResult RunDownload(const InstallationState& installation, const DownloadSettings& settings,
                           const DownloadHooks& hooks, const std::atomic<bool>& stop) {
  const std::string& base_url = installation.server_list_base_url;
  if (base_url.empty()) return Fail(RunStatus::kServerUnreachable, "updatecfg.ini names no server list");
  LaunchLogf("installation at %s, base %s, version %s, index serial seen %llu, keys: root %s; release %s\n",
             installation.root.u8string().c_str(), IndexVersionText(installation.base_version).c_str(),
             IndexVersionText(installation.current_version).c_str(),
             static_cast<unsigned long long>(installation.highest_serial), KeyIds(installation.keys.root).c_str(),
             KeyIds(installation.keys.release).c_str());

  VersionNumber required = 0;
  // The server list must load before the index is read: `required` comes from it.
  if (std::optional<RunResult> failed = FetchServerList(installation, stop, &required)) return *failed;
  // Up to date, but below what the server list requires: the operator has
  // not published that version yet, and the launcher would refuse again.
  const auto settled = [required](RunResult done) {
    // With 12005 required and 12003 reached, the result becomes not published.
    if (required <= done.reached) return done;
    done.status = RunStatus::kNotPublished;
    done.required = required;
    done.detail = "the server list requires " + IndexVersionText(required) + ", the index offers " +
                  IndexVersionText(done.latest);
    return done;
  };
  const std::string index_url = JoinUrl(base_url, kIndexFile);
  std::string index_text;
  if (std::optional<RunResult> failed = FetchIndexText(index_url, settings, stop, kMaxReleaseIndexBytes, &index_text)) {
    return *failed;
  }
  ReleaseIndex index;
  if (std::optional<RunResult> failed = AcceptIndex(installation, settings, hooks, stop, index_url, index_text, &index)) {
    return *failed;
  }

  // What to fetch.
  const fs::path system = installation.root / "System";
  const fs::path partial_dir = installation.root / kDownloadDir;
  // Builds what PlanDownload needs to know of one version: whether its package is in System, its
  // size, and what is partial in download/. The package is hashed only in a repair.
  const auto local_of = [&](VersionNumber v) {
    LocalPackage local;
    const IndexedPackage* published = index.Find(v);
    const std::string name = published ? published->file_name : PackageFileName(v);
    std::error_code ec;
    const fs::path installed = system / name;
    local.present = fs::is_regular_file(installed, ec);
    if (local.present) {
      local.size = FileSize(installed);
      if (settings.repair) {
        local.sha256 = HashWholeFile(installed);
        // A package that cannot be read in a repair counts as absent.
        if (!local.sha256) local.present = false;
        else if (published && *local.sha256 != published->sha256) {
          LaunchLogf("%s: damaged, expected %s, got %s\n", name.c_str(), HexDigest(published->sha256).c_str(),
                     HexDigest(*local.sha256).c_str());
        }
      }
    }
    local.partial_bytes = FileSize(partial_dir / name);
    return local;
  };
  const DownloadPlan plan = PlanDownload(index, installation.current_version, local_of);
  const std::vector<PackageToFetch> programs = ProgramsToFetch(index, installation.root);
  std::vector<Job> jobs = PlanJobs(index, plan.fetch, programs, installation.root, true);
  // What the drive must hold: a rebuilt package as much as a fetched one,
  // beside its delta.
  const auto bytes_to_write = [](const std::vector<Job>& planned) {
    uint64_t bytes = 0;
    for (const Job& job : planned) {
      bytes += job.package.size - job.package.resume_from + (job.rebuilds ? job.rebuilds->size : 0);
    }
    return bytes;
  };
  std::error_code ec;
  // One measurement serves both space checks below.
  const uint64_t free_bytes =
      hooks.free_space ? hooks.free_space(installation.root) : fs::space(installation.root, ec).available;
  if (bytes_to_write(jobs) + kSpaceMargin > free_bytes) {
    // Deltas must not leave a player worse off: without them the drive may do.
    std::vector<Job> whole = PlanJobs(index, plan.fetch, programs, installation.root, false);
    // The whole plan replaces the delta plan only when it needs fewer bytes.
    if (bytes_to_write(whole) < bytes_to_write(jobs)) {
      LaunchLogf("too little space for the deltas beside their packages: fetching the packages whole\n");
      jobs = std::move(whole);
    }
  }
  uint64_t bytes_to_fetch = 0;
  size_t deltas = 0;
  for (const Job& job : jobs) {
    bytes_to_fetch += job.package.size - job.package.resume_from;
    if (job.rebuilds) {
      ++deltas;
      LaunchLogf("%s as %s, from %s\n", job.rebuilds->file_name.c_str(), job.package.file_name.c_str(),
                 IndexVersionText(job.from).c_str());
    }
  }
  RunResult done;
  done.latest = index.latest;
  if (plan.up_to_date && programs.empty()) {
    if (index.serial > installation.highest_serial && installation.current_version == index.latest &&
        hooks.write_version && !hooks.write_version(installation.current_version, index.serial)) {
      LaunchLogf("the index serial could not be recorded\n");
    }
    done.status = RunStatus::kUpToDate;
    done.reached = installation.current_version;
    done.detail = "up to date at " + IndexVersionText(installation.current_version);
    return settled(done);
  }
  LaunchLogf("%llu packages (%llu as deltas) and %llu programs to fetch, %llu bytes\n",
             static_cast<unsigned long long>(plan.fetch.size()), static_cast<unsigned long long>(deltas),
             static_cast<unsigned long long>(programs.size()), static_cast<unsigned long long>(bytes_to_fetch));

  fs::create_directories(partial_dir, ec);
  fs::create_directories(system, ec);
  // Checked again after a possible switch to the whole plan. The bytes needed include the margin.
  if (bytes_to_write(jobs) + kSpaceMargin > free_bytes) {
    RunResult r = Fail(RunStatus::kDiskFull, "not enough free space on " + DriveOf(installation.root));
    r.latest = index.latest;
    r.drive = DriveOf(installation.root);
    r.bytes_needed = bytes_to_write(jobs) + kSpaceMargin;
    r.bytes_free = free_bytes;
    return r;
  }

  // An empty plan with no programs but not up to date skips the transfers and still writes the
  // version.
  if (!plan.fetch.empty() || !programs.empty()) {
    PackageRun run(installation, settings, hooks, stop, index, std::move(jobs));
    if (std::optional<RunResult> failed = run.Run()) {
      failed->latest = index.latest;
      return *failed;
    }
  }
  // Every needed package is in System: now the programs, then the version.
  if (std::optional<RunResult> failed = SwapPrograms(index, installation.root, programs, settings)) {
    failed->latest = index.latest;
    return *failed;
  }
  // An installation above the index's latest (a repair) keeps its version.
  const VersionNumber reached = std::max(index.latest, installation.current_version);
  if (!hooks.write_version || !hooks.write_version(reached, index.serial)) {
    RunResult r = Fail(RunStatus::kVersionNotWritten, "update.ini cannot be written");
    r.latest = index.latest;
    return r;
  }
  RemoveDeltaLeftovers(partial_dir);
  fs::remove(partial_dir, ec);  // only when empty
  done.status = RunStatus::kUpdated;
  done.reached = reached;
  done.detail = "updated to " + IndexVersionText(reached);
  return settled(done);
}

std::string DescribeResult(const RunResult& r) {
  std::string text;
  switch (r.status) {
    case RunStatus::kUpToDate: text = "up to date"; break;
    case RunStatus::kUpdated: text = "updated"; break;
    case RunStatus::kNotPublished: text = "not published"; break;
    case RunStatus::kCancelled: text = "cancelled"; break;
    case RunStatus::kServerUnreachable: text = "server unreachable"; break;
    case RunStatus::kIndexRefused: text = "index refused"; break;
    case RunStatus::kPackageUnavailable: text = "package unavailable"; break;
    case RunStatus::kPackageDamaged: text = "package damaged"; break;
    case RunStatus::kDiskFull: text = "disk full"; break;
    case RunStatus::kWriteRefused: text = "write refused"; break;
    case RunStatus::kMoveRefused: text = "move refused"; break;
    case RunStatus::kProgramNotReplaced: text = "program not replaced"; break;
    case RunStatus::kVersionNotWritten: text = "version not written"; break;
  }
  if (!r.detail.empty()) text += ": " + r.detail;
  if (!r.package.empty()) text += "; package " + r.package;
  if (!r.server.empty()) text += "; " + r.server;
  if (r.status == RunStatus::kDiskFull) {
    // Bytes needed round up to whole MiB and bytes free round down: 1.5 MiB needed reads "2 MB".
    text += "; " + std::to_string((r.bytes_needed + (1 << 20) - 1) >> 20) + " MB needed, " +
            std::to_string(r.bytes_free >> 20) + " MB free";
  }
  return text;
}
