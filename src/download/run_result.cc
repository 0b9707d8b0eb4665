/*
 * Builds RunResult values and the one-line log text for them: the status name, then the detail,
 * package, server and, for a full disk, the sizes in MB, each part added only when it is set.
 */
#include "download/run_result.h"

// Every other field keeps its default from RunResult, so callers set package, server and the rest
// afterwards.
RunResult ResultOf(RunStatus status, std::string detail) {
  RunResult r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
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
    // Needed rounds up to whole MiB and free rounds down, so the gap is never shown smaller than
    // it is: 300 MiB plus one byte needed shows 301, and 100.5 MiB free shows 100.
    text += "; " + std::to_string((r.bytes_needed + (1 << 20) - 1) >> 20) + " MB needed, " +
            std::to_string(r.bytes_free >> 20) + " MB free";
  }
  return text;
}
