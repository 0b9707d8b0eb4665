// How a download run ended: what the window and the quiet program's output
// tell the player, and what the log records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/version.h"
#include "update/download_plan.h"
#include "update/index_acceptance.h"

enum class RunStatus {
  kUpToDate,           // nothing to fetch, update.ini already at the latest
  kUpdated,            // every needed package in place, update.ini raised
  kNotPublished,       // at the index's latest, but the server list requires more
  kCancelled,          // the stop flag; partial files kept
  kServerUnreachable,  // the server list or the index could not be fetched
  kIndexRefused,       // malformed, older, expired, or for another base
  kPackageUnavailable, // no source gave the package (404, HTML, wrong size, refused)
  kPackageDamaged,     // it arrived twice with a wrong hash or a damaged archive
  kDiskFull,           // not enough space on the installation's drive
  kWriteRefused,       // a file could not be written, though the drive has space
  kMoveRefused,        // System refused the finished package
  kProgramNotReplaced, // launcher.exe or downloader.exe could not be swapped (a launcher runs, a scanner)
  kVersionNotWritten,  // update.ini could not be written
};

struct RunResult {
  RunStatus status = RunStatus::kServerUnreachable;
  VersionNumber latest = 0;  // the index's latest version, once it was read
  VersionNumber reached = 0; // kUpToDate, kUpdated, kNotPublished: the installation's version now
  VersionNumber required = 0;  // kNotPublished: the version the server list requires
  std::string detail;        // what failed, for the log
  std::string package;       // the package concerned, if any
  std::string server;        // the URL that failed (kKeysUnreadable: the file), if any
  std::optional<Failure> failure;  // the last failure of that URL, if any
  long http_status = 0;      // its HTTP status, if it answered
  IndexProblem index_problem = IndexProblem::kNone;
  std::string drive;         // kDiskFull: the installation's drive ("C:")
  uint64_t bytes_needed = 0; // kDiskFull: what the drive must still hold
  uint64_t bytes_free = 0;   // kDiskFull: what it holds
};

// A result of `status` with `detail`, everything else unset.
RunResult ResultOf(RunStatus status, std::string detail);

// A one-line text of the result for the log and the quiet program's output.
std::string DescribeResult(const RunResult& result);
