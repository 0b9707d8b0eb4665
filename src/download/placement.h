// What becomes of a finished transfer: a delta is rebuilt into its package;
// a package is checked (its archive), flushed, hashed again and moved into
// System in one step; a program is flushed and waits in download/ for the
// swap. After every package, the programs are hashed again and swapped in,
// and leftovers go. Each step returns an outcome; the transfer loop and the
// run decide what follows.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "download/job_plan.h"
#include "package/release_index.h"

struct Installation {
  std::filesystem::path root;
  VersionNumber base = 0;     // the index's base version
  int move_retry_ms = 30000;  // how long a refused rename is retried
  const std::atomic<bool>* stop = nullptr;
};

// Why the delta of `job` must give way to the whole package (the
// installation lacks a copy it may refer to), or nullopt when it may be
// used. Call once the packages before it are in place.
std::optional<std::string> MissingDeltaSources(const Installation& installation, const Job& job);

struct RebuildOutcome {
  enum Kind { kRebuilt, kFellBack, kStopped } kind = kFellBack;
  std::string why;  // kFellBack: what failed
};
// Rebuilds the package `job.rebuilds` from its delta in download/ into
// download/ under the package's name; the delta goes on success and stays
// on a stop (for the next run). Touches only that job's files in download/
// and reads System: it may run on a thread of its own.
RebuildOutcome RebuildFromDelta(const Installation& installation, const Job& job);

struct PlaceOutcome {
  enum Kind {
    kPlaced,        // the package is in System
    kWaitsForSwap,  // a program, flushed in download/
    kDamaged,       // the archive check failed, or the file changed since it was
                    // verified; the file is left for the caller
    kNotFlushed,    // it could not be flushed to the disk
    kMoveRefused,   // System refused it, retried for move_retry_ms
    kStopped,
  } kind = kStopped;
  std::string problem;
};
// Checks, flushes and places the finished file of `job` (the package a delta
// rebuilt, where it is one). A package replaces a read-only copy in System.
PlaceOutcome PlaceFile(const Installation& installation, const Job& job);

struct SwapOutcome {
  enum Kind {
    kSwapped,      // every program is in place
    kNotReplaced,  // the installed program refused the swap (retried for move_retry_ms)
    kChanged,      // the fetched file no longer holds the published bytes; it is deleted
  } kind = kSwapped;
  size_t program = 0;          // not kSwapped: its place in `fetched`; those before it are swapped
  std::string installed_name;  // not kSwapped: the program concerned
};
// Swaps each fetched program in (the running download program renames
// itself aside), each hashed again right before its swap. Read-only
// programs and old copies are replaced and removed.
SwapOutcome SwapPrograms(const Installation& installation, const ReleaseIndex& index,
                         const std::vector<PackageToFetch>& fetched);

// Once a run has succeeded nothing needs a file of ours in download/ (a
// superseded package's partial file, a delta, a rebuilt package, a program
// the index no longer serves): they go, read-only or not, and download/
// itself when it is empty. Files of other names stay.
void RemoveDownloadLeftovers(const std::filesystem::path& root);
