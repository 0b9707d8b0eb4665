// The transfer loop: fetches the run's jobs into download/, a few at a time
// through one libcurl multi handle, each resumed from its partial file and
// hashed while written, from the index's mirrors and then the base URL, with
// the retries download_plan decides. A finished transfer is placed
// (placement), a delta rebuilt on a thread of its own while the other
// transfers go on; a delta that fails in any way gives way to its whole
// package. Reports progress from the run's thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "download/job_plan.h"
#include "download/run_inputs.h"
#include "download/run_result.h"
#include "package/release_index.h"

// Fetches and places every job. nullopt when all are done (packages in
// System, programs waiting in download/), else how the run ends (a stop:
// kCancelled, partial files kept).
std::optional<RunResult> FetchJobs(const InstallationState& installation, const DownloadSettings& settings,
                                   const DownloadHooks& hooks, const std::atomic<bool>& stop,
                                   const ReleaseIndex& index, std::vector<Job> jobs);
