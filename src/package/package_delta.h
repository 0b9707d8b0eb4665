// Delta packages (".qvkd"): what rebuilds one release's patch package byte
// for byte from the copies an installation at the previous release already
// holds. `qvk patch --delta` writes one beside the package; the download
// program fetches it instead of the package where it applies and rebuilds
// the package in download/, where it is then checked like a downloaded one.
//
// The file, all numbers little-endian:
//   header   "QVKDELTA", u32 format (1), u32 version, u32 from-version,
//            u64 package size, 32-byte package SHA-256, u32 entry count
//   entries  in the package's order, each:
//            u8 kind, u16 name units, the name in UTF-16LE, u64 size, then
//     kind 0 (whole):       `size` bytes of the entry
//     kind 1 (difference):  u16 archive-name bytes, the archive name
//                           ("Verpatch%05d.qvk", "System.qvk" or
//                           "GameData.qvk" in System), u16 entry-name units,
//                           the old entry's name in UTF-16LE, u64 old size,
//                           32-byte old SHA-256, u32 chunk, u32 margin,
//                           then the frames
//     kind 2 (compressed):  u32 chunk, then the frames
//   frames   one per `chunk` bytes of the entry (the last one shorter): u32
//            length, one zstd frame. A difference's frame k is compressed
//            against the old entry's bytes [k*chunk - margin, (k+1)*chunk +
//            margin), clipped to the old entry, as a zstd prefix. So a
//            rebuild holds a few chunks in memory whatever the entry's size,
//            and edits or insertions that shift the data by less than the
//            margin still find their old bytes.
// The package itself is written with QvkWriter, as qvk writes it; the
// rebuilt package is judged by the package record's size and SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file_names.h"
#include "base/sha256.h"
#include "base/version.h"

inline constexpr char kDeltaMagic[8] = {'Q', 'V', 'K', 'D', 'E', 'L', 'T', 'A'};
inline constexpr uint32_t kDeltaFormat = 1;
inline constexpr uint32_t kDeltaChunk = 8 << 20;
inline constexpr uint32_t kDeltaMargin = 4 << 20;

struct DeltaHeader {
  VersionNumber version = 0;
  VersionNumber from = 0;
  uint64_t package_size = 0;
  Sha256Digest package_sha256 = {};
  uint32_t entry_count = 0;
};

// Reads the header of the delta at `path`; false with `error` when the file
// cannot be read or is not a delta of this format.
bool ReadDeltaHeader(const std::filesystem::path& path, DeltaHeader* header, std::string* error);

// ---- Writing (qvk) ----------------------------------------------------------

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

// Writes the delta of `header` (version, from, the package's size and hash)
// to `out`, old copies read from the archives in `archive_dir`. An entry is
// stored as a difference or compressed only when that is clearly smaller
// than the entry. False with `error` naming the file and the step.
// `chunk` and `margin` as in the file's description (tests use small ones).
bool WritePackageDelta(const std::filesystem::path& out, const DeltaHeader& header,
                       const std::vector<DeltaInput>& inputs, const std::filesystem::path& archive_dir,
                       DeltaStats* stats, std::string* error, uint32_t chunk = kDeltaChunk,
                       uint32_t margin = kDeltaMargin);

// ---- Rebuilding (the download program) --------------------------------------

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

// Archive names a delta may refer to: the base archives, or the patch
// package of a version above `base` and not above `from`.
bool DeltaArchiveNameAllowed(const std::string& name, VersionNumber from, VersionNumber base);
