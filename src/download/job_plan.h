// The run's plan: which packages and programs come, as which transfers
// (a package as the delta that rebuilds it where one applies), and whether
// the installation's drive holds them. One free-space rule for the whole
// run: the drive must hold what is still to be written plus a margin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/release_index.h"
#include "update/download_plan.h"

// Left free beside the packages: the launcher, its logs and the game need room too.
inline constexpr uint64_t kSpaceMargin = 16ull << 20;

// One transfer of the run and where it stands.
struct Job {
  PackageToFetch package;  // what is fetched: the package, or the delta that rebuilds it
  std::optional<PackageToFetch> rebuilds;  // while `package` is a delta: the package it rebuilds
  VersionNumber from = 0;  // the delta's from-version
  bool sources_checked = false;  // the installation was found to hold what the delta may refer to
  uint64_t spent = 0;      // bytes of a delta given up for the whole package
  size_t source = 0;
  int tries_here = 0;
  int hash_failures = 0;
  int64_t not_before_ms = 0;
  bool running = false;
  bool done = false;
  bool program = false;  // a program: it waits in download/ for the swap
  uint64_t on_disk = 0;  // bytes of its partial file (or its size once done)
};

struct RunPlan {
  DownloadPlan packages;
  std::vector<PackageToFetch> programs;  // whose installed copy differs from the index
  std::vector<Job> jobs;                 // the packages in order, then the programs
  uint64_t bytes_to_fetch = 0;           // over the network
  uint64_t bytes_to_write = 0;           // on the drive: a rebuilt package beside its delta
  bool up_to_date() const { return packages.up_to_date && programs.empty(); }
};

// Plans the run for an installation at `root`, at `current_version`:
// `repair` hashes every needed package present. `free_bytes` (nullopt:
// unknown) decides whether deltas, which need room for the rebuilt package
// beside them, are taken. Logs what comes as a delta.
RunPlan PlanRun(const ReleaseIndex& index, const std::filesystem::path& root, VersionNumber current_version,
                bool repair, std::optional<uint64_t> free_bytes);

// Free bytes on the drive of `root` as `probe` (if any) or the file system
// tells; nullopt when it cannot tell (an error, or all ones, which a full
// drive may report).
std::optional<uint64_t> FreeBytes(const std::filesystem::path& root,
                                  const std::function<uint64_t(const std::filesystem::path&)>& probe);
// Whether a drive with `free_bytes` holds `bytes` and the margin. Unknown
// free space is taken to hold them before the run (a write that fails is
// caught when it fails) and not to after a write failed (the failure is
// the evidence).
bool HasRoomFor(std::optional<uint64_t> free_bytes, uint64_t bytes, bool after_a_failed_write);
// "Z:" on Windows, "/" elsewhere: what the player frees space on.
std::string DriveOf(const std::filesystem::path& root);

// The size of a file, 0 when it is missing or cannot be read.
uint64_t FileSizeOrZero(const std::filesystem::path& path);
