// The old copies a delta refers to (delta_format.h): entries of the archives
// an installation at the delta's from-version holds in System, the base
// archives and the patch packages up to that version. The writer reads them
// to compress against; the rebuild checks each before it writes anything and
// reads them again to decode. Archives are opened through the QvkFileSystem
// seam, as the launcher opens them. Not thread-safe: one set of archives per
// writer or rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "base/version.h"
#include "package/qvk_archive.h"

// Archive names a delta may refer to: the base archives, or the patch
// package of a version above `base` and not above `from`.
bool DeltaArchiveNameAllowed(const std::string& name, VersionNumber from, VersionNumber base);

// The archives old copies are read from, in one directory, each opened once
// (opening reads the whole directory of the archive).
class OldArchives {
 public:
  explicit OldArchives(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // `entry` of `archive`, found as the launcher finds an entry, owned by
  // `holder`, which must be released before this object; null when the
  // archive or the entry cannot be opened.
  QvkEntry* Open(const std::string& archive, const std::u16string& entry, QvkEntryPtr* holder);

 private:
  std::filesystem::path dir_;
  std::map<std::string, QvkArchivePtr> open_;
};

enum class OldCopyCheck {
  kSame,     // there, of the size and SHA-256 given
  kMissing,  // the archive or the entry cannot be opened
  kChanged,  // there, of another size or hash, or it does not read whole
  kStopped,  // `stopped` returned true
};

// Checks `entry` of `archive` against the `size` and `sha256` a delta was
// made against. `stopped`, when set, is called before each MiB read and once
// after.
OldCopyCheck CheckOldCopy(OldArchives& archives, const std::string& archive, const std::u16string& entry,
                          uint64_t size, const Sha256Digest& sha256, const std::function<bool()>& stopped);

// The old bytes each frame is compressed against (delta_format.h), read
// once, front to back: the window of chunk k+1 starts and ends no earlier
// than that of chunk k. With `hash`, every byte read is hashed (Finish reads
// the rest), so that the writer reads an old copy only once. `entry` and
// `hash` must outlive the window.
class OldWindow {
 public:
  OldWindow(QvkEntry* entry, uint64_t size, uint32_t chunk, uint32_t margin, Sha256* hash = nullptr)
      : entry_(entry), size_(size), chunk_(chunk), margin_(margin), hash_(hash) {}

  // The window of chunk `k`, valid until the next call; false when the entry
  // does not read, or when `k` goes back.
  bool For(uint64_t k, const uint8_t** data, size_t* length);
  // Reads and hashes what no window reached; false when it does not read.
  bool Finish();

 private:
  QvkEntry* entry_;
  uint64_t size_;
  uint64_t chunk_;
  uint64_t margin_;
  Sha256* hash_;
  uint64_t start_ = 0;  // the old offset of bytes_[0]
  std::vector<uint8_t> bytes_;
};
