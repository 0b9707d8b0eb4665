// The download program's run: brings an installation to the latest release
// its operator has published. It reads as its steps, in the order the data
// flows: the server list (as the launcher fetches it), the release index
// beside it, the index accepted (signature, key statement, parse, judgement,
// keys adopted), the plan (jobs and free space), the transfer loop (which
// places each finished package in System), the programs swapped in, and
// update.ini raised. Portable: the Windows program supplies the
// installation's state and the writers of update.ini; the native tests run it
// against real servers.
#pragma once

#include <atomic>

#include "base/file_names.h"
#include "download/run_inputs.h"
#include "download/run_result.h"

// Runs the whole download. Returns when done, failed, or `stop` became true
// (within some 100 ms). Logs every step with LaunchLogf.
RunResult RunDownload(const InstallationState& installation, const DownloadSettings& settings,
                      const DownloadHooks& hooks, const std::atomic<bool>& stop);
