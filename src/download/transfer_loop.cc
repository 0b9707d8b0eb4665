/*
 * Runs a run's jobs to the end on the calling thread. FetchJobs builds a TransferLoop, whose Run
 * fills up to `parallel` slots, each an easy handle in one multi handle, with jobs that are not
 * done, not running, past their retry time and, for a delta, not waiting on earlier packages.
 * Finished hands each ended transfer to Arrived, which places the file or starts a delta's rebuild
 * on an async thread that RebuildsEnded collects on a later pass. Failures go through Failed,
 * which asks DecideNextStep for a retry, resume, restart, next source or giving up, and turns
 * giving up into a RunResult. The job fields on_disk, running, done and source are the state all
 * these steps read and update.
 */
#include "download/transfer_loop.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "base/file_names.h"
#include "base/launch_log.h"
#include "download/disk_flusher.h"
#include "download/placement.h"
#include "update/file_moves.h"
#include "update/http_transfer.h"
#include "update/package_fetch.h"

namespace fs = std::filesystem;

namespace {

// Uses the steady clock, so retry times and the report throttle are not moved by changes to the
// wall clock.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string JoinUrl(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

RunResult Cancelled() { return ResultOf(RunStatus::kCancelled, "cancelled"); }

// How much a partial file grows between two flushes on the flusher's thread.
constexpr uint64_t kFlushEveryBytes = 64 << 20;

// A slot keeps its easy handle for the whole run and takes one job at a time. `busy` stays true
// from Start until Finished or AbortAll, and `start_bytes`, the partial file's size when the
// transfer began, later decides from_start and how many bytes are trusted.
struct Slot {
  CurlEasy easy;
  std::unique_ptr<PackageFetch> fetch;
  size_t job = 0;
  bool busy = false;
  uint64_t start_bytes = 0;
  uint64_t flush_asked_at = 0;  // file bytes when a flush was last asked for
  int64_t started_ms = 0;
};

// A delta being rebuilt on its own thread.
struct Rebuild {
  // Index into jobs_ of the delta whose rebuild this future carries.
  size_t job = 0;
  std::future<RebuildOutcome> outcome;
};

// `sources_` holds the index's mirrors in order, then the server list's base URL; a job's `source`
// indexes it and only moves forward.
class TransferLoop {
 public:
  // The references kept here must outlive the loop; FetchJobs holds the caller's objects for the
  // whole of Run.
  TransferLoop(const InstallationState& installation, const DownloadSettings& settings, const DownloadHooks& hooks,
               const std::atomic<bool>& stop, const ReleaseIndex& index, std::vector<Job> jobs)
      : settings_(settings), hooks_(hooks), stop_(stop), jobs_(std::move(jobs)) {
    place_.root = installation.root;
    place_.base = index.base;
    place_.move_retry_ms = settings.move_retry_ms;
    place_.stop = &stop;
    for (const std::string& m : index.mirrors) sources_.push_back(m);
    sources_.push_back(installation.server_list_base_url);
    // The total starts as the sum of the planned package sizes; FallBack adjusts it when a delta
    // gives way to its whole package.
    for (const Job& job : jobs_) total_ += job.package.size;
  }
  ~TransferLoop() {
    // A rebuild ends soon after the stop flag; its thread must not outlive the jobs.
    for (Rebuild& r : rebuilds_) r.outcome.wait();
  }

  std::optional<RunResult> Run();

 private:
  // The partial file lives under download/ by the package's file name, so a later run resumes from
  // it.
  fs::path PartialPath(const Job& job) const { return place_.root / kDownloadDir / job.package.file_name; }
  enum class Started { kTransfer, kChecksOnly, kFileRefused };
  Started Start(Slot& slot, size_t job_index);
  // Handles a finished transfer; a result ends the run.
  std::optional<RunResult> Finished(Slot& slot, CURLcode code);
  // The job's file is whole: a delta goes to its rebuild, anything else is placed.
  std::optional<RunResult> Arrived(size_t job_index);
  std::optional<RunResult> Place(Job& job);
  // Collects the rebuilds that have ended.
  std::optional<RunResult> RebuildsEnded();
  // Gives the delta up: the package is fetched whole from the first source.
  void FallBack(Job& job, const std::string& why);
  bool EarlierPackagesPlaced(size_t job_index) const;
  // `trusted_bytes`: how much of the partial file came from earlier tries
  // and this one did not replace; `from_start`: the request had no Range.
  std::optional<RunResult> Failed(Job& job, Failure failure, long http_status, int retry_after_s, bool from_start,
                                  uint64_t trusted_bytes);
  RunResult OutOfRoom(const Job& job) const;
  void AbortAll();
  // After each piece of a transfer is written: progress, flushes, the stop.
  bool OnBytes(Slot& slot);
  void Report(bool force);

  const DownloadSettings& settings_;
  const DownloadHooks& hooks_;
  const std::atomic<bool>& stop_;
  Installation place_;
  std::vector<std::string> sources_;
  std::vector<Job> jobs_;
  std::vector<Slot> slots_;
  std::vector<Rebuild> rebuilds_;
  CurlMulti multi_;
  uint64_t total_ = 0;
  std::string current_;
  int64_t last_report_ms_ = 0;
  DiskFlusher flusher_;  // last: it stops before the files it flushes go
};

// Program jobs do not block a delta, because they only wait in download/ for their swap; any other
// unfinished earlier job does. For example, with jobs [package, program, delta], the delta waits
// only for the first job.
bool TransferLoop::EarlierPackagesPlaced(size_t job_index) const {
  for (size_t i = 0; i < job_index; ++i) {
    if (!jobs_[i].program && !jobs_[i].done) return false;
  }
  return true;
}

// Sets the slot up for a job and reports how it began: a real transfer, a file already whole that
// only needs its checks, or a partial file that cannot be opened.
TransferLoop::Started TransferLoop::Start(Slot& slot, size_t job_index) {
  Job& job = jobs_[job_index];
  // A delta's sources are checked once, on its first start; if any is missing, the job becomes its
  // whole package before its URL is built.
  if (job.rebuilds && !job.sources_checked) {
    job.sources_checked = true;
    if (std::optional<std::string> missing = MissingDeltaSources(place_, job)) FallBack(job, *missing);
  }
  const std::string url = JoinUrl(sources_[job.source], job.package.file_name);
  // A partial file larger than the package cannot belong to it, so the transfer starts from byte 0
  // instead of resuming from it.
  job.package.resume_from = job.on_disk <= job.package.size ? job.on_disk : 0;
  slot.fetch = std::make_unique<PackageFetch>(slot.easy.get(), url, PartialPath(job), job.package, settings_.fetch);
  slot.job = job_index;
  slot.busy = true;
  slot.started_ms = NowMs();
  job.running = true;
  current_ = job.package.file_name;
  // The job is already marked running, so whatever the caller does next must clear that: Failed
  // does it for kFileRefused, and Finished for kChecksOnly.
  if (!slot.fetch->Prepare()) return Started::kFileRefused;
  slot.start_bytes = slot.fetch->file_bytes();
  slot.flush_asked_at = slot.start_bytes;
  if (slot.fetch->Whole()) return Started::kChecksOnly;
  // The hook returns false once the stop flag is set, which makes libcurl abort the transfer in
  // its write callback.
  slot.fetch->set_write_hook([this, &slot] { return OnBytes(slot); });
  LaunchLogf("GET %s from byte %llu of %llu\n", url.c_str(), static_cast<unsigned long long>(slot.start_bytes),
             static_cast<unsigned long long>(job.package.size));
  curl_multi_add_handle(multi_.get(), slot.easy.get());
  return Started::kTransfer;
}

// Turns a delta job into its whole package and resets every retry counter, so the package starts
// fresh at the first source.
void TransferLoop::FallBack(Job& job, const std::string& why) {
  RemoveFile(PartialPath(job));
  LaunchLogf("%s: %s; fetching %s whole\n", job.package.file_name.c_str(), why.c_str(),
             job.rebuilds->file_name.c_str());
  // The window counts what is actually fetched: the delta's bytes so far, then the package.
  const uint64_t fetched = std::min(job.on_disk, job.package.size);
  // Example: a 10 MB delta with 4 MB fetched, replaced by a 50 MB package: the total drops by 10
  // and gains 4, then gains 50. `spent` keeps the 4 MB counted as done in Report.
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
  // A partial file of the whole package may remain from an earlier run; it is resumed unless it is
  // larger than the package.
  const uint64_t partial = FileSizeOrZero(PartialPath(job));
  job.on_disk = partial <= job.package.size ? partial : 0;
  job.package.resume_from = job.on_disk;
  total_ += job.package.size;
}

std::optional<RunResult> TransferLoop::Arrived(size_t job_index) {
  Job& job = jobs_[job_index];
  if (!job.rebuilds) return Place(job);
  if (stop_.load()) return Cancelled();
  // Keeps the job running, so Run will not start it again while its rebuild runs.
  job.running = true;  // until its rebuild ends
  const Installation* place = &place_;
  // The thread works on a copy of the job, because the loop keeps changing jobs_ entries on this
  // thread. `place` points at place_, which the destructor's wait keeps alive long enough.
  const Job snapshot = job;
  rebuilds_.push_back({job_index, std::async(std::launch::async, [place, snapshot] {
                         return RebuildFromDelta(*place, snapshot);
                       })});
  return std::nullopt;
}

std::optional<RunResult> TransferLoop::RebuildsEnded() {
  for (size_t i = 0; i < rebuilds_.size();) {
    // A zero wait only polls; rebuilds still running are left for a later pass. After an erase `i`
    // stays put, because the next entry has moved into its place.
    if (rebuilds_[i].outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++i;
      continue;
    }
    const RebuildOutcome outcome = rebuilds_[i].outcome.get();
    Job& job = jobs_[rebuilds_[i].job];
    rebuilds_.erase(rebuilds_.begin() + static_cast<std::ptrdiff_t>(i));
    switch (outcome.kind) {
      case RebuildOutcome::kStopped:
        return Cancelled();
      case RebuildOutcome::kFellBack:
        FallBack(job, outcome.why);  // the package comes whole
        break;
      case RebuildOutcome::kRebuilt:
        if (std::optional<RunResult> r = Place(job)) return r;
        break;
    }
  }
  return std::nullopt;
}

// kWaitsForSwap counts as done just like kPlaced, since a program cannot replace itself during the
// run and is left in download/ for its swap.
std::optional<RunResult> TransferLoop::Place(Job& job) {
  const PlaceOutcome placed = PlaceFile(place_, job);
  switch (placed.kind) {
    case PlaceOutcome::kPlaced:
    case PlaceOutcome::kWaitsForSwap:
      job.done = true;
      job.running = false;
      job.on_disk = job.package.size;
      return std::nullopt;
    case PlaceOutcome::kStopped:
      return Cancelled();
    case PlaceOutcome::kDamaged:
      // For a rebuilt delta, `rebuilds` holds the whole package, and its rebuilt file in download/
      // is removed. FallBack then finds no partial file and fetches the whole package from byte 0.
      if (job.rebuilds) {
        RemoveFile(place_.root / kDownloadDir / job.rebuilds->file_name);
        FallBack(job, "the rebuilt package fails its check: " + placed.problem);
        return std::nullopt;
      }
      LaunchLogf("%s: damaged: %s\n", job.package.file_name.c_str(), placed.problem.c_str());
      // A whole package that fails its check counts as a hash mismatch with no bytes trusted, so
      // Failed removes the file and starts it again.
      return Failed(job, Failure::kHashMismatch, 0, -1, false, 0);
    case PlaceOutcome::kNotFlushed:
      // Bytes that could not be flushed count as a write failure, and the bytes already on disk
      // are kept as trusted.
      return Failed(job, Failure::kDiskWrite, 0, -1, false, job.on_disk);
    case PlaceOutcome::kMoveRefused: {
      // For a delta the message names the whole package it stood for, the file that was to go into
      // System.
      const std::string& name = job.rebuilds ? job.rebuilds->file_name : job.package.file_name;
      RunResult r = ResultOf(RunStatus::kMoveRefused, "System refuses " + name + ": " + placed.problem);
      r.package = name;
      return r;
    }
  }
  return Cancelled();
}

// Records one more try and asks DecideNextStep what follows, then brings the partial file into
// line with that step before acting on it; only giving up returns a result.
std::optional<RunResult> TransferLoop::Failed(Job& job, Failure failure, long http_status, int retry_after_s,
                                              bool from_start, uint64_t trusted_bytes) {
  job.running = false;
  const bool damaged = failure == Failure::kHashMismatch;
  if (damaged) ++job.hash_failures;
  ++job.tries_here;
  SourceState state;
  state.tries_here = job.tries_here;
  // Another source exists while the job is not yet on the last entry of sources_, the base URL.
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
  // Damaged bytes and a restart both drop the whole partial file, so nothing of it is resumed.
  if (damaged || step.kind == NextStep::kRestartFile) {
    RemoveFile(partial);
    job.on_disk = 0;
  } else if (failure == Failure::kNotAPackage) {
    // What a source sent that is not the package (a wrong size, a body too
    // long) must not be continued from another source: back to what earlier
    // tries left.
    if (trusted_bytes == 0) {
      RemoveFile(partial);
    } else if (FileSizeOrZero(partial) > trusted_bytes) {
      fs::resize_file(partial, trusted_bytes, ec);
      if (ec) RemoveFile(partial);
    }
    job.on_disk = FileSizeOrZero(partial);
  } else {
    job.on_disk = FileSizeOrZero(partial);
  }
  const std::string url = JoinUrl(sources_[job.source], job.package.file_name);
  switch (step.kind) {
    case NextStep::kRetrySameSource:
      // tries_here already counts the failed try, so tries_here + 1 is the number of the coming
      // one.
      LaunchLogf("%s: %s, try %d again in %d ms\n", url.c_str(), FailureName(failure), job.tries_here + 1,
                 step.delay_ms);
      // Run skips the job until this time and shortens its poll so it wakes when the time comes.
      job.not_before_ms = NowMs() + step.delay_ms;
      return std::nullopt;
    case NextStep::kResume:
    case NextStep::kRestartFile:
      LaunchLogf("%s: %s, %s\n", url.c_str(), FailureName(failure),
                 step.kind == NextStep::kResume ? "resuming" : "starting the file again");
      job.not_before_ms = 0;
      return std::nullopt;
    case NextStep::kNextSource:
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
  // Giving up: a write failure is judged by the drive's free space, a repeated hash mismatch is
  // damage, and connection, busy and stalled failures mean unreachable; anything else, such as a
  // 404, is an unavailable package, with " (HTTP 404)" added to the detail when a status came.
  if (failure == Failure::kDiskWrite) {
    r = OutOfRoom(job);
  } else if (damaged) {
    r = ResultOf(RunStatus::kPackageDamaged, job.package.file_name + " arrived damaged twice");
  } else {
    const bool unreachable =
        failure == Failure::kConnection || failure == Failure::kServerBusy || failure == Failure::kStalled;
    r = ResultOf(unreachable ? RunStatus::kServerUnreachable : RunStatus::kPackageUnavailable,
                 std::string(FailureName(failure)) +
                     (http_status ? " (HTTP " + std::to_string(http_status) + ")" : ""));
  }
  r.package = job.package.file_name;
  r.server = url;
  r.failure = failure;
  r.http_status = http_status;
  return r;
}

// Tells a full drive from a file that refuses writes by comparing the free space with what every
// unfinished job still needs.
RunResult TransferLoop::OutOfRoom(const Job& job) const {
  uint64_t left = 0;
  // Example: two unfinished jobs of 300 MB with 100 MB on disk and of 50 MB with none give 250 MB
  // left; a done job adds nothing, and an on_disk above the size counts as the whole size.
  for (const Job& j : jobs_) left += j.done ? 0 : j.package.size - std::min(j.on_disk, j.package.size);
  const std::optional<uint64_t> free_bytes = FreeBytes(place_.root, hooks_.free_space);
  const std::string drive = DriveOf(place_.root);
  LaunchLogf("%s: %s bytes free on %s, %llu bytes still to write\n", job.package.file_name.c_str(),
             free_bytes ? std::to_string(*free_bytes).c_str() : "unknown", drive.c_str(),
             static_cast<unsigned long long>(left));
  // A drive with room (with the margin asked for before the start): the file
  // itself refused (a scanner, rights). What a failed write counted may not
  // be on the disk, so a nearly full drive stays "disk full".
  if (HasRoomFor(free_bytes, left, true)) {
    return ResultOf(RunStatus::kWriteRefused, job.package.file_name + " cannot be written");
  }
  RunResult r = ResultOf(RunStatus::kDiskFull, "not enough free space on " + drive + " to write " + job.package.file_name);
  r.drive = drive;
  r.bytes_needed = left;
  // When the free space cannot be read, the result reports 0 bytes free.
  r.bytes_free = free_bytes.value_or(0);
  return r;
}

// Finishes the slot's fetch and passes its outcome on, to Arrived on success or to Failed with the
// failure. The partial file is settled with the flusher before Finish reads it.
std::optional<RunResult> TransferLoop::Finished(Slot& slot, CURLcode code) {
  slot.busy = false;
  Job& job = jobs_[slot.job];
  flusher_.Settle(PartialPath(job));
  const FetchOutcome outcome = slot.fetch->Finish(code);
  curl_off_t retry_after = -1;
  // A Retry-After the server did not send, or that cannot be read, stays -1, which means none.
  if (curl_easy_getinfo(slot.easy.get(), CURLINFO_RETRY_AFTER, &retry_after) != CURLE_OK) retry_after = -1;
  const double seconds = static_cast<double>(NowMs() - slot.started_ms) / 1000.0;
  LaunchLogf("%s: curl %d, HTTP %ld, %llu of %llu bytes, %llu received in %.1f s, expected %s, got %s\n",
             job.package.file_name.c_str(), static_cast<int>(outcome.curl_code), outcome.status,
             static_cast<unsigned long long>(outcome.file_bytes), static_cast<unsigned long long>(job.package.size),
             static_cast<unsigned long long>(slot.fetch->bytes_received()), seconds,
             Sha256Hex(job.package.sha256).c_str(), outcome.sha256 ? Sha256Hex(*outcome.sha256).c_str() : "-");
  const bool from_start = slot.start_bytes == 0;
  // When this try wrote the file from its start, nothing of the earlier bytes remains in it, so no
  // bytes are trusted; otherwise the bytes present when it began are.
  const uint64_t trusted_bytes = slot.fetch->wrote_from_start() ? 0 : slot.start_bytes;
  slot.fetch.reset();
  // on_disk takes the file's new size before Arrived or Failed, which both judge the job by it.
  job.on_disk = outcome.file_bytes;
  if (!outcome.failure) return Arrived(slot.job);
  // Retry-After is capped at an hour: 7200 becomes 3600, and 0 or less becomes -1.
  const int retry_after_s = retry_after > 0 ? static_cast<int>(std::min<curl_off_t>(retry_after, 3600)) : -1;
  return Failed(job, *outcome.failure, outcome.status, retry_after_s, from_start, trusted_bytes);
}

// Called after each written piece; the return value tells the fetch whether to go on.
bool TransferLoop::OnBytes(Slot& slot) {
  // Asks for a flush each time the file grows by 64 MiB since the last request: a transfer that
  // began at 10 MiB asks at 74 MiB, then at 138 MiB.
  if (slot.fetch->file_bytes() >= slot.flush_asked_at + kFlushEveryBytes) {
    slot.flush_asked_at = slot.fetch->file_bytes();
    flusher_.Request(PartialPath(jobs_[slot.job]));
  }
  Report(false);
  return !stop_.load();
}

// Each busy slot is taken out of the multi handle before its fetch is finished and dropped, and
// the slot is freed.
void TransferLoop::AbortAll() {
  for (Slot& slot : slots_) {
    if (!slot.busy) continue;
    curl_multi_remove_handle(multi_.get(), slot.easy.get());
    slot.fetch->Finish(CURLE_ABORTED_BY_CALLBACK);  // closes the partial file, which is kept
    slot.fetch.reset();
    slot.busy = false;
  }
}

// Sends progress at most every 100 ms unless forced. Finished jobs and stored partial files count
// from job fields, and running transfers count from their live file size.
void TransferLoop::Report(bool force) {
  if (!hooks_.progress) return;
  const int64_t now = NowMs();
  if (!force && now - last_report_ms_ < 100) return;
  last_report_ms_ = now;
  DownloadProgress p;
  p.bytes_total = total_;
  // `spent` keeps bytes fetched for a delta that was later dropped, so done bytes do not go
  // backwards after a fall-back.
  for (const Job& j : jobs_) p.bytes_done += j.spent + std::min(j.on_disk, j.package.size);
  for (const Slot& s : slots_) {
    if (!s.busy) continue;
    const Job& j = jobs_[s.job];
    const uint64_t now_on_disk = s.fetch->file_bytes();
    // A busy slot's job is counted by its file's current size in place of its stored on_disk.
    // Example: on_disk 10 MB and the file now at 25 MB gives 15 MB more.
    p.bytes_done = p.bytes_done - std::min(j.on_disk, j.package.size) + std::min(now_on_disk, j.package.size);
  }
  p.package = current_;
  hooks_.progress(p);
}

// Each pass checks the stop flag, collects ended rebuilds, fills free slots, stops when every job
// is done, drives the transfers, handles those that ended, reports, and then polls until the next
// retry time or 100 ms. A result from any step aborts the other transfers and ends the run.
std::optional<RunResult> TransferLoop::Run() {
  if (!multi_.get()) return ResultOf(RunStatus::kServerUnreachable, "libcurl cannot start");
  // The setting is forced into 1 to 8 slots: 0 gives 1 and 12 gives 8.
  const int parallel = std::clamp(settings_.parallel, 1, 8);
  slots_.resize(static_cast<size_t>(parallel));
  for (Slot& s : slots_) {
    if (!s.easy.get()) return ResultOf(RunStatus::kServerUnreachable, "libcurl cannot start");
  }
  // Ends the run: the transfers stop, their partial files are kept.
  const auto ended = [this](RunResult r) {
    AbortAll();
    Report(true);
    return std::optional<RunResult>(std::move(r));
  };
  Report(true);
  for (;;) {
    if (stop_.load()) return ended(Cancelled());
    if (std::optional<RunResult> r = RebuildsEnded()) return ended(std::move(*r));
    // Fill the free slots with jobs that may start now.
    int64_t next_wake = NowMs() + 100;
    for (Slot& slot : slots_) {
      if (slot.busy) continue;
      // After a start with no transfer, the slot is free again and the scan goes on to the next
      // job; only a real transfer keeps the slot and moves on to the next slot.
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
          r = Failed(job, Failure::kDiskWrite, 0, -1, false, job.on_disk);
        }
        if (r) return ended(std::move(*r));
      }
    }
    // A job whose rebuild is still running is not done, so the loop keeps turning until that
    // rebuild is collected.
    if (std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.done; })) {
      Report(true);
      return std::nullopt;
    }
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    // Going back to the top sends the run through the stop check at the start of the pass, which
    // aborts the transfers and returns kCancelled.
    if (stop_.load()) continue;  // the transfers a stop ended are not failures
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &running)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (Slot& slot : slots_) {
        // The finished handle is matched to its busy slot by the easy handle it carries.
        if (!slot.busy || slot.easy.get() != msg->easy_handle) continue;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_.get(), slot.easy.get());
        if (std::optional<RunResult> r = Finished(slot, code)) return ended(std::move(*r));
        break;
      }
    }
    Report(false);
    // The wait never exceeds 100 ms, so the stop flag and ended rebuilds are seen quickly, and it
    // is shorter when a retry time comes sooner.
    const int64_t wait = std::clamp<int64_t>(next_wake - NowMs(), 0, 100);
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait), nullptr);
  }
}

}  // namespace

// nullopt means every job is done; any result is how the run ended, with the partial files kept.
std::optional<RunResult> FetchJobs(const InstallationState& installation, const DownloadSettings& settings,
                                   const DownloadHooks& hooks, const std::atomic<bool>& stop,
                                   const ReleaseIndex& index, std::vector<Job> jobs) {
  TransferLoop loop(installation, settings, hooks, stop, index, std::move(jobs));
  return loop.Run();
}
