#include "download/job_plan.h"

#include <limits>
#include <system_error>

#include "base/file_hash.h"
#include "base/file_names.h"
#include "base/launch_log.h"
#include "base/program_version.h"

namespace fs = std::filesystem;

namespace {

// What the installation holds of the package of `v`.
LocalPackage InstalledPackage(const ReleaseIndex& index, const fs::path& root, VersionNumber v, bool repair) {
  LocalPackage local;
  const IndexedPackage* published = index.Find(v);
  const std::string name = published ? published->file_name : PackageFileName(v);
  std::error_code ec;
  const fs::path installed = root / "System" / name;
  local.present = fs::is_regular_file(installed, ec);
  if (local.present) {
    local.size = FileSizeOrZero(installed);
    if (repair) {
      uint64_t size = 0;
      Sha256Digest digest;
      if (!HashFile(installed, &size, &digest)) {
        local.present = false;
      } else {
        local.sha256 = digest;
        if (published && digest != published->sha256) {
          LaunchLogf("%s: damaged, expected %s, got %s\n", name.c_str(), Sha256Hex(published->sha256).c_str(),
                     Sha256Hex(digest).c_str());
        }
      }
    }
  }
  local.partial_bytes = FileSizeOrZero(root / kDownloadDir / name);
  return local;
}

// Whether the index's program may replace the installed copy at `installed`
// (which differs from it): never by a lower file version, so that an older
// index, signed once, cannot bring back a program with a fixed flaw. A copy
// without a readable version counts as the lowest; a record without a
// version (an older qvk's) replaces nothing. Logs a refusal.
bool MayReplace(const IndexedProgram& p, const fs::path& installed) {
  if (!p.version) {
    LaunchLogf("%s: the index gives no file version for %s (an older qvk wrote it): not replaced\n",
               p.installed_name.c_str(), p.served_name.c_str());
    return false;
  }
  const std::optional<ProgramVersion> current = ReadProgramVersionOfFile(installed);
  if (current && *p.version < *current) {
    LaunchLogf("%s %s is not replaced by the index's older %s\n", p.installed_name.c_str(),
               ProgramVersionText(*current).c_str(), ProgramVersionText(*p.version).c_str());
    return false;
  }
  return true;
}

// The programs of the index whose installed copy differs from it and may be
// replaced: fetched into download/ under their served names (resumed like a
// package).
std::vector<PackageToFetch> ProgramsToFetch(const ReleaseIndex& index, const fs::path& root) {
  std::vector<PackageToFetch> fetch;
  for (const IndexedProgram& p : index.programs) {
    const fs::path installed = root / p.installed_name;
    uint64_t size = 0;
    Sha256Digest digest;
    if (FileSizeOrZero(installed) == p.size && HashFile(installed, &size, &digest) && digest == p.sha256) continue;
    if (!MayReplace(p, installed)) continue;
    PackageToFetch f;
    f.file_name = p.served_name;
    f.size = p.size;
    f.sha256 = p.sha256;
    const uint64_t partial = FileSizeOrZero(root / kDownloadDir / p.served_name);
    f.resume_from = partial <= p.size ? partial : 0;
    fetch.push_back(f);
  }
  return fetch;
}

// The run's jobs: each package (as its delta where one applies and
// `deltas`), then the programs.
std::vector<Job> PlanJobs(const ReleaseIndex& index, const std::vector<PackageToFetch>& fetch,
                          const std::vector<PackageToFetch>& programs, const fs::path& root, bool deltas) {
  std::vector<Job> jobs;
  for (const PackageToFetch& p : fetch) {
    Job job;
    job.package = p;
    const IndexedDelta* delta = index.FindDelta(p.version);
    bool from_fetched_first = false;
    for (size_t i = 0; delta && i < jobs.size(); ++i) {
      if (jobs[i].package.version == delta->from) from_fetched_first = true;
    }
    std::error_code ec;
    const bool from_in_system = delta && fs::is_regular_file(root / "System" / PackageFileName(delta->from), ec);
    if (deltas && ChooseDelta(index, p, from_in_system, from_fetched_first)) {
      job.rebuilds = p;
      job.from = delta->from;
      job.package.file_name = delta->file_name;
      job.package.size = delta->size;
      job.package.sha256 = delta->sha256;
      const uint64_t partial = FileSizeOrZero(root / kDownloadDir / delta->file_name);
      job.package.resume_from = partial <= delta->size ? partial : 0;
    }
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

uint64_t BytesToWrite(const std::vector<Job>& jobs) {
  uint64_t bytes = 0;
  for (const Job& job : jobs) {
    bytes += job.package.size - job.package.resume_from + (job.rebuilds ? job.rebuilds->size : 0);
  }
  return bytes;
}

}  // namespace

uint64_t FileSizeOrZero(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

RunPlan PlanRun(const ReleaseIndex& index, const fs::path& root, VersionNumber current_version, bool repair,
                std::optional<uint64_t> free_bytes) {
  RunPlan plan;
  plan.packages = PlanDownload(index, current_version,
                               [&](VersionNumber v) { return InstalledPackage(index, root, v, repair); });
  plan.programs = ProgramsToFetch(index, root);
  plan.jobs = PlanJobs(index, plan.packages.fetch, plan.programs, root, true);
  if (!HasRoomFor(free_bytes, BytesToWrite(plan.jobs), false)) {
    // Deltas must not leave a player worse off: without them the drive may do.
    std::vector<Job> whole = PlanJobs(index, plan.packages.fetch, plan.programs, root, false);
    if (BytesToWrite(whole) < BytesToWrite(plan.jobs)) {
      LaunchLogf("too little space for the deltas beside their packages: fetching the packages whole\n");
      plan.jobs = std::move(whole);
    }
  }
  plan.bytes_to_write = BytesToWrite(plan.jobs);
  for (const Job& job : plan.jobs) {
    plan.bytes_to_fetch += job.package.size - job.package.resume_from;
    if (job.rebuilds) {
      LaunchLogf("%s as %s, from %s\n", job.rebuilds->file_name.c_str(), job.package.file_name.c_str(),
                 IndexVersionText(job.from).c_str());
    }
  }
  return plan;
}

std::optional<uint64_t> FreeBytes(const fs::path& root, const std::function<uint64_t(const fs::path&)>& probe) {
  std::error_code ec;
  const uint64_t measured = probe ? probe(root) : fs::space(root, ec).available;
  if (ec || measured == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return measured;
}

bool HasRoomFor(std::optional<uint64_t> free_bytes, uint64_t bytes, bool after_a_failed_write) {
  if (!free_bytes) return !after_a_failed_write;
  return bytes + kSpaceMargin <= *free_bytes;
}

std::string DriveOf(const fs::path& root) {
  const fs::path drive = root.has_root_name() ? root.root_name() : root.root_path();
  return drive.u8string();
}
