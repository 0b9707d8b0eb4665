// Rebuilding a patch package from its delta (delta_format.h), for the
// download program: the old copies the delta refers to are checked first, so
// that a missing or changed one costs no write, then the package is written
// with QvkWriter and judged by the package record's size and SHA-256. Files
// are read and written through the QvkFileSystem seam. One rebuild per call;
// callable from any one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/sha256.h"
#include "base/version.h"

enum class RebuildStatus {
  kRebuilt,
  kOldCopyMissing,  // an archive or entry the delta refers to is not there
  kOldCopyChanged,  // it is there, but of another size or hash
  kDeltaDamaged,    // the delta does not read or does not decode
  kWrongPackage,    // rebuilt, but not of the published size and hash
  kWriteFailed,     // the package could not be written (or no memory to rebuild it)
  kStopped,         // `stopped` became true; the delta is kept
};

struct RebuildRequest {
  std::filesystem::path delta;
  std::filesystem::path system_dir;  // where the old copies' archives lie
  std::filesystem::path out;         // the package to write (replaced)
  VersionNumber version = 0;         // as the index says
  VersionNumber from = 0;
  VersionNumber base = 0;
  uint64_t package_size = 0;         // the package record
  Sha256Digest package_sha256 = {};
  std::function<bool()> stopped;     // optional, called often; true ends the rebuild (kStopped)
};

// Checks every old copy the delta refers to (size, SHA-256) before writing
// anything, then writes the package and checks it against the package
// record. `detail` says what failed. On any failure `out` is removed.
RebuildStatus RebuildPackage(const RebuildRequest& request, std::string* detail);
