// Delta packages (".qvkd"): what rebuilds one release's patch package byte
// for byte from the copies an installation at the previous release already
// holds. `qvk patch --delta` writes one beside the package (delta_writer.h);
// the download program fetches it instead of the package where it applies and
// rebuilds the package in download/ (delta_rebuild.h), where it is then
// checked like a downloaded one.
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
//
// This file: the layout's limits, the header and the entry heads, read
// through a reader that never passes the file's end and written as bytes.
// Pure functions except ReadDeltaHeader, which opens the file through the
// QvkFileSystem seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/version.h"
#include "package/qvk_file.h"

inline constexpr char kDeltaMagic[8] = {'Q', 'V', 'K', 'D', 'E', 'L', 'T', 'A'};
inline constexpr uint32_t kDeltaFormat = 1;
// What qvk writes.
inline constexpr uint32_t kDeltaChunk = 8 << 20;
inline constexpr uint32_t kDeltaMargin = 4 << 20;
// What a reader accepts: it holds a window of chunk + 2 margins, a chunk and
// a frame, bounded so whatever a delta says.
inline constexpr uint32_t kMinDeltaChunk = 4096;
inline constexpr uint32_t kMaxDeltaChunk = kDeltaChunk;
inline constexpr uint32_t kMaxDeltaMargin = kDeltaMargin;
inline constexpr uint64_t kMaxDeltaEntrySize = 0x7FFFFFFF;  // an archive holds at most 2 GiB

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

// ---- Records, for the writer and the rebuild --------------------------------

enum class DeltaEntryKind : uint8_t { kWhole = 0, kDifference = 1, kCompressed = 2 };

struct DeltaEntryHead {
  DeltaEntryKind kind = DeltaEntryKind::kWhole;
  std::u16string name;
  uint64_t size = 0;
  // kDifference: where the old copy lies and what it is.
  std::string archive;
  std::u16string old_entry;
  uint64_t old_size = 0;
  Sha256Digest old_sha256 = {};
  uint32_t chunk = 0;   // kDifference and kCompressed
  uint32_t margin = 0;  // kDifference

  uint64_t frame_count() const { return chunk ? (size + chunk - 1) / chunk : 0; }
};

// Reads exact little-endian fields from `file`, from its current position,
// never past its end. `file` must outlive the reader.
class DeltaFieldReader {
 public:
  explicit DeltaFieldReader(QvkFile* file);
  bool Bytes(void* out, size_t n);
  template <typename T>
  bool Number(T* v) {
    uint8_t b[sizeof(T)];
    if (!Bytes(b, sizeof b)) return false;
    *v = 0;
    for (size_t i = 0; i < sizeof b; ++i) *v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
    return true;
  }
  // A u16 count of UTF-16LE units, 1 to `max_units`, then the units.
  bool Name(std::u16string* name, size_t max_units);
  bool Skip(uint64_t n);
  uint64_t left() const { return static_cast<uint64_t>(size_) - position_; }

 private:
  QvkFile* file_;
  int64_t size_;
  uint64_t position_ = 0;
};

// Each false with `error` saying what is wrong.
bool ReadDeltaHeader(DeltaFieldReader& r, DeltaHeader* header, std::string* error);
bool ReadDeltaEntryHead(DeltaFieldReader& r, DeltaEntryHead* head, std::string* error);
// Skips what follows an entry's head; false when it is cut short.
bool SkipDeltaPayload(DeltaFieldReader& r, const DeltaEntryHead& head);
// One frame of an entry whose head says `chunk`: false when it is cut short or
// longer than a chunk compresses to.
bool ReadDeltaFrame(DeltaFieldReader& r, uint32_t chunk, std::vector<uint8_t>* frame);

std::string DeltaHeaderBytes(const DeltaHeader& header);
std::string DeltaEntryHeadBytes(const DeltaEntryHead& head);
// Appends one frame: its length, then its bytes.
void AppendDeltaFrame(std::string* frames, const void* frame, uint32_t length);
