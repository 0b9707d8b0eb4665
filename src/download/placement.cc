/*
 * Turns a run's finished transfers into an updated installation. It checks that a delta's source
 * packages are in System and rebuilds the delta into its package in download/. It checks, flushes,
 * hashes again and renames a package into System, and hashes fetched programs again before
 * swapping them into the root. Every path is built from the Installation's root, and its stop flag
 * is polled between steps, so a stop comes back as kStopped rather than as a failure. For a delta
 * job RebuildFromDelta must come before PlaceFile, because PlaceFile reads the package under its
 * own name in download/, where the rebuild leaves it.
 */
#include "download/placement.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/file_flush.h"
#include "base/file_hash.h"
#include "base/file_names.h"
#include "base/launch_log.h"
#include "package/archive_check.h"
#include "package/delta_rebuild.h"
#include "package/patch_list.h"
#include "package/qvk_archive.h"
#include "update/file_moves.h"
#include "update/program_swap.h"

namespace fs = std::filesystem;

namespace {

fs::path InDownloadDir(const Installation& installation, const std::string& name) {
  return installation.root / kDownloadDir / name;
}

// A null stop pointer means the run can never be stopped.
bool Stopped(const Installation& installation) { return installation.stop && installation.stop->load(); }

// Empty when `path` holds the published bytes of `file`, else what differs.
// A file verified as it arrived may have been changed since by a scanner,
// another program or a failing disk: this is asked right before it is moved.
std::string ChangedSinceVerified(const fs::path& path, const PackageToFetch& file) {
  uint64_t size = 0;
  Sha256Digest digest{};
  // A file that cannot be hashed counts as changed, so it is never moved.
  if (!HashFile(path, &size, &digest)) return "cannot be read again before it is moved";
  // Both size and digest must match: a truncated file fails on size, and a same-size edit fails on
  // digest.
  if (size != file.size || digest != file.sha256) {
    return "changed since it was verified: " + std::to_string(size) + " bytes, SHA-256 " + Sha256Hex(digest) +
           ", expected " + std::to_string(file.size) + " bytes, SHA-256 " + Sha256Hex(file.sha256);
  }
  return "";
}

}  // namespace

std::optional<std::string> MissingDeltaSources(const Installation& installation, const Job& job) {
  const fs::path system = installation.root / "System";
  std::optional<std::vector<int32_t>> versions;
  // The version list stays nullopt unless `job.from` is held in a patch package whose
  // PatchList.txt opens and parses; HoldsDeltaSources then decides with or without that list.
  if (HeldInPatchPackage(job.from, installation.base)) {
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
  // Records only the first version found absent, so the message names one package; each absent
  // version still answers false.
  const auto present = [&](VersionNumber v) {
    std::error_code ec;
    if (fs::is_regular_file(system / PackageFileName(v), ec)) return true;
    if (lacking == 0) lacking = v;
    return false;
  };
  if (HoldsDeltaSources(job.from, installation.base, versions, present)) return std::nullopt;
  // A refusal in which no probed package was absent is put down to the unreadable manifest.
  return lacking ? "the installation lacks " + PackageFileName(lacking) + ", which it may refer to"
                 : "the manifest of " + IndexVersionText(job.from) + " cannot be read";
}

RebuildOutcome RebuildFromDelta(const Installation& installation, const Job& job) {
  const PackageToFetch& package = *job.rebuilds;
  const fs::path delta = InDownloadDir(installation, job.package.file_name);
  const fs::path target = InDownloadDir(installation, package.file_name);
  // The rebuild writes under a separate name and is renamed onto the package's name only when it
  // succeeded, so a half-written package never sits where PlaceFile looks.
  const fs::path rebuilt = InDownloadDir(installation, RebuiltPackageName(package.version));
  RebuildRequest request;
  request.delta = delta;
  request.system_dir = installation.root / "System";
  request.out = rebuilt;
  request.version = package.version;
  request.from = job.from;
  request.base = installation.base;
  request.package_size = package.size;
  request.package_sha256 = package.sha256;
  // The rebuild polls this while it runs; it captures `installation` by reference, which holds
  // because the call is synchronous.
  request.stopped = [&installation] { return Stopped(installation); };
  const auto started = std::chrono::steady_clock::now();
  std::string detail;
  const RebuildStatus status = RebuildPackage(request, &detail);
  if (status == RebuildStatus::kStopped) return {RebuildOutcome::kStopped, ""};  // the delta is kept
  std::string refused;
  // The rename runs only after a successful rebuild; `refused` is empty on success and otherwise
  // holds the rename's error text.
  if (status == RebuildStatus::kRebuilt) refused = RenameRetrying(rebuilt, target, installation.move_retry_ms, installation.stop);
  if (status != RebuildStatus::kRebuilt || !refused.empty()) {
    RemoveFile(rebuilt);
    // A stop that lands during the rename retries is reported as a stop, not as a fallback to the
    // whole package.
    if (Stopped(installation)) return {RebuildOutcome::kStopped, ""};
    return {RebuildOutcome::kFellBack,
            "cannot rebuild " + package.file_name + ": " + (refused.empty() ? detail : refused)};
  }
  // The delta goes only once the package is in place under its name.
  RemoveFile(delta);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  LaunchLogf("%s: rebuilt from %s in %.1f s\n", package.file_name.c_str(), job.package.file_name.c_str(), seconds);
  return {RebuildOutcome::kRebuilt, ""};
}

PlaceOutcome PlaceFile(const Installation& installation, const Job& job) {
  if (Stopped(installation)) return {PlaceOutcome::kStopped, ""};
  // For a delta job the placed file, and the size and digest it must match, are those of the
  // rebuilt package.
  const PackageToFetch& placed = job.rebuilds ? *job.rebuilds : job.package;
  const fs::path partial = InDownloadDir(installation, placed.file_name);
  // Only packages get the archive check; programs skip it.
  if (!job.program) {
    const std::vector<std::string> problems = CheckPackageArchive(partial, placed.version, installation.base);
    if (!problems.empty()) return {PlaceOutcome::kDamaged, problems.front()};
  }
  // Flushing before the rename means the file that reaches System has its bytes on the disk.
  if (!FlushFileToDisk(partial)) {
    LaunchLogf("%s: cannot be flushed to the disk\n", placed.file_name.c_str());
    return {PlaceOutcome::kNotFlushed, ""};
  }
  // A program stops here without the second hash; SwapPrograms hashes it right before its swap.
  if (job.program) {
    LaunchLogf("%s: verified, waits in %s for the swap\n", job.package.file_name.c_str(), kDownloadDir);
    return {PlaceOutcome::kWaitsForSwap, ""};
  }
  const std::string changed = ChangedSinceVerified(partial, placed);
  if (!changed.empty()) return {PlaceOutcome::kDamaged, changed};
  const fs::path target = installation.root / "System" / placed.file_name;
  // RenameRetrying retries for up to move_retry_ms and returns an empty string on success.
  const std::string refused = RenameRetrying(partial, target, installation.move_retry_ms, installation.stop);
  if (!refused.empty()) {
    if (Stopped(installation)) return {PlaceOutcome::kStopped, ""};
    LaunchLogf("%s: cannot move into System: %s\n", placed.file_name.c_str(), refused.c_str());
    return {PlaceOutcome::kMoveRefused, refused};
  }
  LaunchLogf("%s: verified and placed in System\n", placed.file_name.c_str());
  return {PlaceOutcome::kPlaced, ""};
}

SwapOutcome SwapPrograms(const Installation& installation, const ReleaseIndex& index,
                         const std::vector<PackageToFetch>& fetched) {
  DiskSwapFiles files(installation.move_retry_ms);
  for (size_t i = 0; i < fetched.size(); ++i) {
    const PackageToFetch& f = fetched[i];
    // Fetched entries are matched to the index by served name; an entry naming no program of the
    // index is skipped.
    const auto p = std::find_if(index.programs.begin(), index.programs.end(),
                                [&](const IndexedProgram& q) { return q.served_name == f.file_name; });
    if (p == index.programs.end()) continue;
    const fs::path fresh = InDownloadDir(installation, p->served_name);
    const std::string changed = ChangedSinceVerified(fresh, f);
    if (!changed.empty()) {
      LaunchLogf("%s: %s; not swapped in\n", p->served_name.c_str(), changed.c_str());
      // The changed file is deleted and the loop ends; the programs before index `i` stay swapped
      // in.
      RemoveFile(fresh);
      return {SwapOutcome::kChanged, i, p->installed_name};
    }
    // The download program is the one running: it renames itself aside.
    const bool running = p->installed_name == "downloader.exe";
    if (!SwapProgram(files, installation.root / p->installed_name, fresh, running)) {
      LaunchLogf("%s: cannot be replaced by %s\n", p->installed_name.c_str(), p->served_name.c_str());
      return {SwapOutcome::kNotReplaced, i, p->installed_name};
    }
    LaunchLogf("%s: replaced by %s\n", p->installed_name.c_str(), p->served_name.c_str());
  }
  return {};
}

void RemoveDownloadLeftovers(const fs::path& root) {
  const fs::path partial_dir = root / kDownloadDir;
  std::error_code ec;
  std::vector<fs::path> leftovers;
  // An iteration error ends the scan quietly, and a missing download/ leaves nothing to remove.
  for (fs::directory_iterator it(partial_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().u8string();
    // A name is ours if it is a package download name or the served name of one of
    // kUpdatablePrograms; every other name stays.
    const bool ours = IsPackageDownloadName(name) ||
                      std::any_of(std::begin(kUpdatablePrograms), std::end(kUpdatablePrograms),
                                  [&](const char* program) { return IsServedProgramName(name, program); });
    std::error_code type_error;
    // Paths are collected first and removed after the loop, so the directory is not changed while
    // it is iterated; directories with matching names stay.
    if (ours && it->is_regular_file(type_error)) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) {
    if (RemoveFile(p)) LaunchLogf("%s: left by an earlier run, removed\n", p.filename().u8string().c_str());
  }
  // Through the error_code overload, a failure on a non-empty directory only sets `ec`, which is
  // ignored.
  fs::remove(partial_dir, ec);  // only when empty
}
