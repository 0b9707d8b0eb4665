/*
 * Finds and checks the old copies a delta refers to and feeds their bytes to the compressor or
 * decoder. DeltaArchiveNameAllowed limits which archives may be named, OldArchives opens each
 * archive once and hands out entries, CheckOldCopy compares an entry's size and SHA-256, and
 * OldWindow reads one entry front to back, keeping only the bytes the current frame's window
 * needs.
 */
#include "package/delta_old_copies.h"

#include <algorithm>
#include <utility>

#include "base/file_names.h"

namespace {

// Hashes in 1 MiB pieces, asking `stopped` before each; a short read gives false.
bool HashEntry(QvkEntry* entry, Sha256Digest* digest, const std::function<bool()>& stopped) {
  Sha256 hash;
  std::vector<uint8_t> buffer(1 << 20);
  int64_t left = QvkEntrySize(entry);
  while (left > 0) {
    if (stopped && stopped()) return false;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    if (QvkRead(entry, buffer.data(), n) != n) return false;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    left -= n;
  }
  return hash.Final(digest);
}

}  // namespace

bool DeltaArchiveNameAllowed(const std::string& name, VersionNumber from, VersionNumber base) {
  if (name == "System.qvk" || name == "GameData.qvk") return true;
  VersionNumber v = 0;
  // Reads up to five digits from offset 8; the name counts only if PackageFileName gives it back
  // exactly, so "Verpatch10001.qvk" yields 10001 and any other shape fails that comparison.
  for (size_t i = 8; i < 13 && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + static_cast<VersionNumber>(name[i] - '0');
  }
  return name == PackageFileName(v) && HeldInPatchPackage(v, base) && v <= from;
}

QvkEntry* OldArchives::Open(const std::string& archive, const std::u16string& entry, QvkEntryPtr* holder) {
  auto it = open_.find(archive);
  if (it == open_.end()) {
    // A failed open is stored as null, so the archive is not tried again and every entry asked of
    // it comes back null.
    it = open_.emplace(archive, QvkArchivePtr(QvkOpen((dir_ / archive).u16string().c_str()))).first;
  }
  holder->reset(it->second ? QvkOpenEntry(it->second.get(), entry.c_str()) : nullptr);
  return holder->get();
}

OldCopyCheck CheckOldCopy(OldArchives& archives, const std::string& archive, const std::u16string& entry,
                          uint64_t size, const Sha256Digest& sha256, const std::function<bool()>& stopped) {
  QvkEntryPtr old;
  if (!archives.Open(archive, entry, &old)) return OldCopyCheck::kMissing;
  Sha256Digest digest;
  const bool same_size = static_cast<uint64_t>(QvkEntrySize(old.get())) == size;
  const bool hashed = same_size && HashEntry(old.get(), &digest, stopped);
  // Checked again after hashing, so a stop during the hash reads as kStopped rather than kChanged.
  if (stopped && stopped()) return OldCopyCheck::kStopped;
  return hashed && digest == sha256 ? OldCopyCheck::kSame : OldCopyCheck::kChanged;
}

bool OldWindow::Finish() {
  std::vector<uint8_t> rest;
  // Resumes where the last window ended, since entry reads are sequential; each byte is hashed
  // once.
  for (uint64_t at = start_ + bytes_.size(); at < size_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size_ - at, 1 << 20));
    rest.resize(n);
    if (QvkRead(entry_, rest.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) return false;
    if (hash_) hash_->Update(rest.data(), n);
    at += n;
  }
  return true;
}

bool OldWindow::For(uint64_t k, const uint8_t** data, size_t* length) {
  // With chunk 4096 and margin 1024, k = 2 gives [7168, 13312), clipped to the entry's size; k = 0
  // starts at 0.
  const uint64_t lo = std::min(size_, k * chunk_ > margin_ ? k * chunk_ - margin_ : 0);
  const uint64_t hi = std::min(size_, (k + 1) * chunk_ + margin_);
  if (lo < start_) return false;
  const size_t drop = static_cast<size_t>(std::min<uint64_t>(lo - start_, bytes_.size()));
  // Bytes before the new start are dropped; the overlap with the previous window is kept and not
  // read again.
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
  start_ = lo;
  const uint64_t end = start_ + bytes_.size();
  // Reserved once at the full window size so later windows reuse the buffer.
  if (bytes_.capacity() == 0) bytes_.reserve(static_cast<size_t>(std::min(size_, chunk_ + 2 * margin_)));
  if (hi > end) {
    const size_t more = static_cast<size_t>(hi - end);
    const size_t had = bytes_.size();
    bytes_.resize(had + more);
    if (QvkRead(entry_, bytes_.data() + had, static_cast<int32_t>(more)) != static_cast<int32_t>(more)) {
      return false;
    }
    if (hash_) hash_->Update(bytes_.data() + had, more);
  }
  *data = bytes_.data();
  *length = static_cast<size_t>(hi - lo);
  return true;
}
