// Writing a delta package (delta_format.h), for `qvk patch --delta`: each
// entry of the new package stored as a difference against the copy an
// installation at the previous release holds, compressed, or whole,
// whichever is clearly smallest. Reads and writes files through the
// QvkFileSystem seam; not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/delta_format.h"

// One entry of the new package, in the package's order.
struct DeltaInput {
  std::u16string name;
  std::filesystem::path file;  // the entry's bytes; `data` when empty
  std::string data;
  // Where an installation at the previous release holds the file's copy
  // (an archive in System and the entry in it); empty: no previous copy.
  std::string old_archive;
  std::u16string old_entry;
};

struct DeltaStats {
  uint64_t bytes = 0;         // of the delta file
  uint64_t differences = 0;   // entries stored as a difference
  uint64_t compressed = 0;    // entries stored compressed without an old copy
  uint64_t whole = 0;         // entries stored whole
};

// Writes the delta of `header` (version, from, the package's size and hash;
// its entry count is that of `inputs`) to `out`, through a temporary file
// beside it renamed over it, old copies read from the archives in
// `archive_dir`. An entry is stored as a difference or compressed only when
// that is clearly smaller than the entry. False with `error` naming the file
// and the step; `out` is then untouched. `chunk` and `margin` as in the
// file's description (tests use small ones).
bool WritePackageDelta(const std::filesystem::path& out, const DeltaHeader& header,
                       const std::vector<DeltaInput>& inputs, const std::filesystem::path& archive_dir,
                       DeltaStats* stats, std::string* error, uint32_t chunk = kDeltaChunk,
                       uint32_t margin = kDeltaMargin);
