/*
 * Brings an installation up to the release index's latest version in a fixed sequence, where each
 * step returns a RunResult that ends the run or nullopt to go on. FetchServerList reads the
 * version the server list requires, FetchAcceptedIndex turns the index beside it into a
 * ReleaseIndex and may adopt new keys, and PlanRun decides the jobs and programs. FetchJobs then
 * transfers packages, SwapInPrograms replaces programs, and the write_version hook records the
 * reached version and index serial. Every end after the index is accepted passes through the
 * `ended` lambda, which stamps the latest version and may turn success into kNotPublished. A true
 * `stop` is checked between steps and inside each fetch.
 */
#include "download/download_run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/launch_log.h"
#include "download/job_plan.h"
#include "download/placement.h"
#include "download/transfer_loop.h"
#include "update/http_transfer.h"
#include "update/index_acceptance.h"
#include "update/serverlist_download.h"
#include "update/text_fetch.h"

namespace fs = std::filesystem;

namespace {

constexpr char kIndexFile[] = "packages.txt";
constexpr char kKeyStatementFile[] = "keys.txt";

std::string JoinUrl(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

// The `now` hook, when set, replaces the system clock, so a run can judge an index's expiry at a
// fixed time.
int64_t UnixNow(const DownloadHooks& hooks) {
  if (hooks.now) return hooks.now();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A text that could not be fetched, as the run's end.
RunResult Unfetched(const std::string& url, const TextFetch& fetched) {
  // A cancelled fetch wins over any failure it also carries.
  if (fetched.cancelled) return ResultOf(RunStatus::kCancelled, "cancelled");
  // A fetch that neither was cancelled nor named a failure is reported as a connection failure.
  const Failure failure = fetched.failure.value_or(Failure::kConnection);
  // The HTTP status is appended only when it is nonzero, as in "url: name (HTTP 404)".
  RunResult r = ResultOf(RunStatus::kServerUnreachable,
                         url + ": " + FailureName(failure) +
                             (fetched.http_status ? " (HTTP " + std::to_string(fetched.http_status) + ")" : ""));
  r.server = url;
  r.failure = failure;
  r.http_status = fetched.http_status;
  return r;
}

// The server list, exactly as the launcher fetches, checks and stores it.
// `required` receives the version the list requires.
std::optional<RunResult> FetchServerList(const InstallationState& installation, const std::atomic<bool>& stop,
                                         VersionNumber* required) {
  const std::string& base_url = installation.server_list_base_url;
  HttpTransfer http(stop);
  int failures = 0;
  const fs::path stored = installation.root / kStoredServerListPath;
  // With a document, the loader parses the bytes just fetched; with null, it falls back to the
  // copy stored under the installation root. Either way `required` is set only when the list
  // loads.
  const ServerListLoader load = [&](const std::vector<unsigned char>* document) {
    ServerList list;
    const bool loaded =
        document ? LoadServerListDocument(*document, u"", list) : LoadServerListFile(stored, u"", list);
    if (loaded) *required = list.required_version;
    return loaded;
  };
  ServerListOutcome outcome = ServerListOutcome::kRetry;
  // The first attempt runs at once, and each later one waits BackoffDelayMs(attempt - 1, -1)
  // first. A stop during that wait ends the run as cancelled. `failures` lives across attempts and
  // is passed by reference to DownloadServerlist.
  for (int attempt = 1; outcome == ServerListOutcome::kRetry; ++attempt) {
    if (stop.load()) return ResultOf(RunStatus::kCancelled, "cancelled");
    if (attempt > 1 && !WaitUnlessStopped(BackoffDelayMs(attempt - 1, -1), stop)) {
      return ResultOf(RunStatus::kCancelled, "cancelled");
    }
    outcome = DownloadServerlist(http, base_url, failures, load, stored);
  }
  if (outcome == ServerListOutcome::kGiveUp) {
    // A give-up caused by a stop is reported as a cancellation, not as an unreachable server.
    if (stop.load()) return ResultOf(RunStatus::kCancelled, "cancelled");
    RunResult r = ResultOf(RunStatus::kServerUnreachable, "the server list cannot be fetched");
    r.server = ServerListUrl(base_url);
    return r;
  }
  return std::nullopt;
}

// The release index beside the server list, accepted or refused; the keys it
// brings are adopted before anything is fetched.
std::optional<RunResult> FetchAcceptedIndex(const InstallationState& installation, const DownloadSettings& settings,
                                            const DownloadHooks& hooks, const std::atomic<bool>& stop,
                                            ReleaseIndex* index) {
  const std::string url = JoinUrl(installation.server_list_base_url, kIndexFile);
  const TextFetch text = FetchSmallText(url, settings.fetch, stop, kMaxReleaseIndexBytes);
  if (text.cancelled || text.failure) return Unfetched(url, text);
  // AcceptIndex judges the index against a copy of the installation's trust: its base version,
  // highest serial seen, keys and any problem reading them.
  TrustState trust;
  trust.base_version = installation.base_version;
  trust.highest_serial = installation.highest_serial;
  trust.keys = installation.keys;
  trust.keys_serial = installation.keys_serial;
  trust.keys_problem = installation.keys_problem;
  const std::string statement_url = JoinUrl(installation.server_list_base_url, kKeyStatementFile);
  // The key statement is fetched only if AcceptIndex calls this function, and it goes through the
  // same size-capped fetch under a smaller limit.
  IndexAcceptance accepted = AcceptIndex(text.text, trust, UnixNow(hooks), [&] {
    return FetchSmallText(statement_url, settings.fetch, stop, kMaxKeyStatementBytes);
  });
  switch (accepted.verdict) {
    case IndexAcceptance::Verdict::kAccepted:
      break;
    case IndexAcceptance::Verdict::kCancelled:
    case IndexAcceptance::Verdict::kStatementUnreachable:
      // Both verdicts go through Unfetched, which reports kCancelled when the statement fetch was
      // cancelled and kServerUnreachable naming the statement URL otherwise.
      return Unfetched(statement_url, accepted.statement);
    case IndexAcceptance::Verdict::kRefused: {
      RunResult r = ResultOf(RunStatus::kIndexRefused, accepted.detail);
      r.index_problem = accepted.problem;
      // Where the problem lies: the installation's keys, or the index.
      if (accepted.problem == IndexProblem::kKeysUnreadable) r.server = installation.keys_problem;
      else if (accepted.problem == IndexProblem::kMalformed || accepted.problem == IndexProblem::kNotSigned) r.server = url;
      return r;
    }
  }
  if (accepted.adopt_keys) {
    // A missing adopt_keys hook counts as a failed write, so an index that brings new keys is
    // never used without them being stored.
    if (!hooks.adopt_keys || !hooks.adopt_keys(accepted.keys, accepted.keys_serial, accepted.index.serial)) {
      return ResultOf(RunStatus::kVersionNotWritten, "update.ini cannot be written: the new keys were not adopted");
    }
    LaunchLogf("keys of serial %llu adopted: root %s; release %s\n",
               static_cast<unsigned long long>(accepted.keys_serial), KeyIds(accepted.keys.root).c_str(),
               KeyIds(accepted.keys.release).c_str());
  }
  *index = std::move(accepted.index);
  return std::nullopt;
}

// The fetched programs swapped in. One that changed on the disk after it was
// verified is not swapped: it is fetched once more, as after a damaged
// transfer, and a second change ends the run as a damaged file.
std::optional<RunResult> SwapInPrograms(const InstallationState& installation, const DownloadSettings& settings,
                                        const DownloadHooks& hooks, const std::atomic<bool>& stop,
                                        const ReleaseIndex& index, std::vector<PackageToFetch> programs) {
  // Bundles the root, the index's base, the move retry delay and the stop flag for SwapPrograms.
  const Installation place{installation.root, index.base, settings.move_retry_ms, &stop};
  // Each pass swaps the remaining programs. Any outcome other than kSwapped or kNotReplaced is
  // treated as a program that changed after verification, and the second such change ends the run.
  for (bool fetched_again = false;;) {
    const SwapOutcome swapped = SwapPrograms(place, index, programs);
    if (swapped.kind == SwapOutcome::kSwapped) return std::nullopt;
    // Taken by value, because the erase below shifts the vector and would invalidate a reference.
    const PackageToFetch program = programs[swapped.program];
    if (swapped.kind == SwapOutcome::kNotReplaced) {
      RunResult r = ResultOf(RunStatus::kProgramNotReplaced, swapped.installed_name + " cannot be replaced");
      r.package = swapped.installed_name;
      return r;
    }
    if (fetched_again) {
      RunResult r = ResultOf(RunStatus::kPackageDamaged, program.file_name + " changed twice after it was verified");
      r.package = program.file_name;
      r.failure = Failure::kHashMismatch;
      return r;
    }
    fetched_again = true;
    Job job;
    job.package = program;
    job.package.resume_from = 0;
    job.program = true;
    job.hash_failures = 1;  // the change counts as one damaged transfer
    // Drops the programs ahead of the changed one, so the next pass starts the swap from it
    // onward.
    programs.erase(programs.begin(), programs.begin() + static_cast<std::ptrdiff_t>(swapped.program));
    // A fresh transfer from byte zero of only the changed program; if it fails, that failure ends
    // the run.
    if (std::optional<RunResult> failed = FetchJobs(installation, settings, hooks, stop, index, {job})) return failed;
  }
}

}  // namespace

RunResult RunDownload(const InstallationState& installation, const DownloadSettings& settings,
                      const DownloadHooks& hooks, const std::atomic<bool>& stop) {
  const std::string& base_url = installation.server_list_base_url;
  // Without a base URL, neither the server list nor the index can be located.
  if (base_url.empty()) return ResultOf(RunStatus::kServerUnreachable, "updatecfg.ini names no server list");
  LaunchLogf("installation at %s, base %s, version %s, index serial seen %llu, keys: root %s; release %s\n",
             installation.root.u8string().c_str(), IndexVersionText(installation.base_version).c_str(),
             IndexVersionText(installation.current_version).c_str(),
             static_cast<unsigned long long>(installation.highest_serial), KeyIds(installation.keys.root).c_str(),
             KeyIds(installation.keys.release).c_str());

  // Stays 0 unless the server list loads, so an unloaded list never makes a run kNotPublished.
  VersionNumber required = 0;
  if (std::optional<RunResult> failed = FetchServerList(installation, stop, &required)) return *failed;
  ReleaseIndex index;
  if (std::optional<RunResult> failed = FetchAcceptedIndex(installation, settings, hooks, stop, &index)) {
    return *failed;
  }
  // Every later end of the run names the index's latest version; one that
  // reached a version below what the server list requires means the
  // operator has not published that version yet.
  const auto ended = [&](RunResult r) {
    r.latest = index.latest;
    // Only successful ends are checked. With required 10002 and reached 10001, the run becomes
    // kNotPublished with `required` set to 10002.
    if ((r.status == RunStatus::kUpToDate || r.status == RunStatus::kUpdated) && required > r.reached) {
      r.status = RunStatus::kNotPublished;
      r.required = required;
      r.detail = "the server list requires " + IndexVersionText(required) + ", the index offers " +
                 IndexVersionText(index.latest);
    }
    return r;
  };

  // Null when the free space is unknown; the `free_space` hook is passed through to FreeBytes.
  const std::optional<uint64_t> free_bytes = FreeBytes(installation.root, hooks.free_space);
  RunPlan plan = PlanRun(index, installation.root, installation.current_version, settings.repair, free_bytes);
  if (plan.up_to_date()) {
    // Recorded also when lower (an accepted index lowers it only where a root
    // key allowed it), and when the installation is above the index's latest,
    // so that the next release-signed index is judged against it.
    if (index.serial != installation.highest_serial && hooks.write_version &&
        !hooks.write_version(installation.current_version, index.serial)) {
      LaunchLogf("the index serial could not be recorded\n");
    }
    // Cleared here as well, so an up-to-date run also removes what earlier runs left in the
    // download directory.
    RemoveDownloadLeftovers(installation.root);
    RunResult r = ResultOf(RunStatus::kUpToDate, "up to date at " + IndexVersionText(installation.current_version));
    r.reached = installation.current_version;
    return ended(r);
  }
  // Counted only for the log line below.
  const size_t deltas = std::count_if(plan.jobs.begin(), plan.jobs.end(), [](const Job& j) { return j.rebuilds; });
  LaunchLogf("%llu packages (%llu as deltas) and %llu programs to fetch, %llu bytes\n",
             static_cast<unsigned long long>(plan.packages.fetch.size()), static_cast<unsigned long long>(deltas),
             static_cast<unsigned long long>(plan.programs.size()),
             static_cast<unsigned long long>(plan.bytes_to_fetch));
  // Passing an error code keeps create_directories from throwing; its failures are not acted on
  // here.
  std::error_code ec;
  fs::create_directories(installation.root / kDownloadDir, ec);
  fs::create_directories(installation.root / "System", ec);
  if (!HasRoomFor(free_bytes, plan.bytes_to_write, false)) {
    RunResult r = ResultOf(RunStatus::kDiskFull, "not enough free space on " + DriveOf(installation.root));
    r.drive = DriveOf(installation.root);
    // Reports the planned bytes plus kSpaceMargin, and 0 free bytes when FreeBytes could not tell.
    r.bytes_needed = plan.bytes_to_write + kSpaceMargin;
    r.bytes_free = free_bytes.value_or(0);
    return ended(r);
  }

  // Packages are all placed in System before any program is swapped and before the version is
  // written, so a failure here leaves update.ini at the old version.
  if (!plan.jobs.empty()) {
    if (std::optional<RunResult> failed = FetchJobs(installation, settings, hooks, stop, index, std::move(plan.jobs))) {
      return ended(*failed);
    }
  }
  // Every needed package is in System: now the programs, then the version.
  if (std::optional<RunResult> failed = SwapInPrograms(installation, settings, hooks, stop, index, plan.programs)) {
    return ended(*failed);
  }
  // An installation above the index's latest (a repair) keeps its version.
  const VersionNumber reached = std::max(index.latest, installation.current_version);
  // A missing write_version hook fails the run, as a failed write does.
  if (!hooks.write_version || !hooks.write_version(reached, index.serial)) {
    return ended(ResultOf(RunStatus::kVersionNotWritten, "update.ini cannot be written"));
  }
  // Removed only after the version is written, so a failed write leaves the fetched files for the
  // next run.
  RemoveDownloadLeftovers(installation.root);
  RunResult r = ResultOf(RunStatus::kUpdated, "updated to " + IndexVersionText(reached));
  r.reached = reached;
  return ended(r);
}
