/*
 * Rebuilds a package from a delta in two passes over the same delta file. The first pass reads the
 * header and every entry head. It checks each distinct old copy a difference entry names once,
 * skips the payloads and sums the package size the heads imply; nothing is created until this
 * succeeds. The second pass rewinds, reads the heads again and feeds each entry's bytes to
 * QvkWriter through EntrySource. EntrySource either copies whole bytes or decodes per-chunk zstd
 * frames against a window of the old copy. HashingFile sits under the writer so the finished
 * file's size and SHA-256 can be compared with the request, and any failure after creation removes
 * the output.
 */
#include "package/delta_rebuild.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_names.h"
#include "base/text.h"
#include "package/delta_format.h"
#include "package/delta_old_copies.h"
#include "package/qvk_format.h"
#include "package/qvk_writer.h"

namespace fs = std::filesystem;

namespace {

// Deleter for the decompression context's unique_ptr, so the context is freed on every return from
// Rebuild.
struct ZstdDCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// An entry's bytes for QvkWriter::AddEntryFrom, from the delta.
class EntrySource : public QvkFile {
 public:
  // Holds references to the reader, head and stop callback, so it must not outlive them. An
  // OldWindow is made only when an old entry is given; compressed entries get none and decode
  // without a prefix.
  EntrySource(DeltaFieldReader& delta, const DeltaEntryHead& head, QvkEntry* old, ZSTD_DCtx* dctx,
              const std::function<bool()>& stopped)
      : delta_(delta), head_(head), dctx_(dctx), stopped_(stopped) {
    if (old) window_ = std::make_unique<OldWindow>(old, head.old_size, head.chunk, head.margin);
  }
  // Once failed, every later call returns 0. A stop request is recorded as a failure too, and
  // Rebuild tells the two apart by asking the callback again.
  size_t Read(void* buffer, size_t size) override {
    if (failed_ || (stopped_ && stopped_())) {
      failed_ = true;
      return 0;
    }
    // Whole entries are copied straight from the delta stream, capped at the bytes left, so Read
    // returns 0 once head_.size bytes are out.
    if (head_.kind == DeltaEntryKind::kWhole) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, head_.size - done_));
      if (n > 0 && !delta_.Bytes(buffer, n)) {
        failed_ = true;
        return 0;
      }
      done_ += n;
      return n;
    }
    // A new frame is decoded only when the current chunk is used up; if all head_.size bytes have
    // already been returned, that is the end rather than an error.
    if (offset_ == plain_.size()) {
      if (done_ == head_.size) return 0;
      if (!NextFrame()) {
        failed_ = true;
        return 0;
      }
    }
    // A read never crosses a chunk boundary, so a caller's buffer larger than a chunk gets a short
    // read.
    const size_t n = std::min(size, plain_.size() - offset_);
    std::memcpy(buffer, plain_.data() + offset_, n);
    offset_ += n;
    done_ += n;
    return n;
  }
  bool failed() const { return failed_; }
  // Only sequential reading is offered: seeking fails and writing is refused.
  bool Seek(int64_t) override { return false; }
  int64_t Write(const void*, size_t) override { return -1; }
  // The size comes from the head, not from decoding; Rebuild checks the written size against the
  // head separately.
  int64_t Size() override { return static_cast<int64_t>(head_.size); }
  bool Close() override { return true; }

 private:
  // Reads and decodes frame k into plain_. Every chunk decodes to head_.chunk bytes except the
  // last, which gets the remainder: with size 10 and chunk 4 the chunks are 4, 4 and 2.
  bool NextFrame() {
    const uint64_t k = frame_++;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(head_.chunk, head_.size - k * head_.chunk));
    if (!ReadDeltaFrame(delta_, head_.chunk, &frame_bytes_)) return false;
    // The reset clears the previous frame's prefix and parameters, so every frame decodes on its
    // own. The 2^30 window limit matches the largest window log the writer sets.
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, 30);
    if (window_) {
      const uint8_t* prefix = nullptr;
      size_t prefix_size = 0;
      // The window yields the slice of the old copy that frame k was compressed against. It is
      // referenced after the reset because a reset would drop it.
      if (!window_->For(k, &prefix, &prefix_size)) return false;
      if (prefix_size > 0) ZSTD_DCtx_refPrefix(dctx_, prefix, prefix_size);
    }
    plain_.resize(n);
    const size_t got = ZSTD_decompressDCtx(dctx_, plain_.data(), n, frame_bytes_.data(), frame_bytes_.size());
    offset_ = 0;
    // A frame that decodes to any length other than this chunk's size counts as damage.
    return !ZSTD_isError(got) && got == n;
  }

  DeltaFieldReader& delta_;
  const DeltaEntryHead& head_;
  ZSTD_DCtx* dctx_;
  const std::function<bool()>& stopped_;
  std::unique_ptr<OldWindow> window_;
  std::vector<uint8_t> frame_bytes_;
  std::vector<uint8_t> plain_;
  size_t offset_ = 0;
  uint64_t frame_ = 0;
  uint64_t done_ = 0;
  bool failed_ = false;
};

// The package file, hashed as QvkWriter writes it front to back.
class HashingFile : public QvkFile {
 public:
  // Takes ownership of the file QvkWriter writes through.
  explicit HashingFile(std::unique_ptr<QvkFile> file) : file_(std::move(file)) {}
  // Only a seek to the current end succeeds, so every byte is hashed once and in file order; a
  // seek back would make the hash disagree with the file.
  bool Seek(int64_t offset) override { return offset == written_ && file_->Seek(offset); }
  size_t Read(void*, size_t) override { return 0; }
  // Only bytes the underlying file accepted are hashed and counted.
  int64_t Write(const void* buffer, size_t size) override {
    const int64_t n = file_->Write(buffer, size);
    if (n > 0) {
      hash_.Update(buffer, static_cast<size_t>(n));
      written_ += n;
    }
    return n;
  }
  // Bytes written so far, which is the file's length because writing only moves forward.
  int64_t Size() override { return written_; }
  bool Close() override { return file_->Close(); }
  bool Final(Sha256Digest* digest) { return hash_.Final(digest); }

 private:
  std::unique_ptr<QvkFile> file_;
  Sha256 hash_;
  int64_t written_ = 0;
};

// Returns the status together with a detail text. Everything before the output is created only
// reads, so early failures leave no file behind.
RebuildStatus Rebuild(const RebuildRequest& request, std::string* detail) {
  // An absent callback counts as never stopping.
  const auto stopped = [&] { return request.stopped && request.stopped(); };
  std::unique_ptr<QvkFile> file = QvkDefaultFileSystem().OpenForRead(request.delta.u16string().c_str());
  if (!file) {
    *detail = "the delta cannot be read";
    return RebuildStatus::kDeltaDamaged;
  }
  DeltaFieldReader r(file.get());
  DeltaHeader header;
  // The header must match every field the index gave for this package, or the delta belongs to
  // another release or package.
  if (!ReadDeltaHeader(r, &header, detail)) return RebuildStatus::kDeltaDamaged;
  if (header.version != request.version || header.from != request.from ||
      header.package_size != request.package_size || header.package_sha256 != request.package_sha256) {
    *detail = "the delta is not the one the index names (version " + FiveDigitForm(header.version) + " from " +
              FiveDigitForm(header.from) + ")";
    return RebuildStatus::kDeltaDamaged;
  }

  // Every old copy first: a missing or changed one must cost no write. The
  // package's size follows from the heads alone: a delta that would write
  // another is refused before it writes.
  OldArchives archives(request.system_dir);
  // Pairs of archive name and old entry already checked, so an old entry shared by many difference
  // entries is hashed only once.
  std::set<std::pair<std::string, std::u16string>> checked;
  // The package's size starts from its trailer; each entry adds its own share below.
  uint64_t package_size = kQvkTrailerSize;
  DeltaEntryHead head;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    if (!ReadDeltaEntryHead(r, &head, detail)) return RebuildStatus::kDeltaDamaged;
    // Each entry adds its bytes, a record header and its name at two bytes per UTF-16 unit. For
    // example, a 100-byte entry named "a.txt" adds 100 + kQvkRecordHeaderSize + 10.
    package_size += head.size + kQvkRecordHeaderSize + 2 * head.name.size();
    if (head.kind == DeltaEntryKind::kDifference && !checked.count({head.archive, head.old_entry})) {
      // The name is checked against the delta's own from and the request's base before any archive
      // is opened.
      if (!DeltaArchiveNameAllowed(head.archive, header.from, request.base)) {
        *detail = "the delta refers to \"" + head.archive + "\", which it may not";
        return RebuildStatus::kDeltaDamaged;
      }
      const std::string where = head.archive + " \"" + Utf16ToUtf8(head.old_entry) + "\"";
      switch (CheckOldCopy(archives, head.archive, head.old_entry, head.old_size, head.old_sha256,
                           request.stopped)) {
        case OldCopyCheck::kSame:
          break;
        case OldCopyCheck::kMissing:
          *detail = where + " is missing";
          return RebuildStatus::kOldCopyMissing;
        case OldCopyCheck::kStopped:
          *detail = "stopped";
          return RebuildStatus::kStopped;
        case OldCopyCheck::kChanged:
          *detail = where + " differs from the copy the delta was made against";
          return RebuildStatus::kOldCopyChanged;
      }
      checked.insert({head.archive, head.old_entry});
    }
    // Payloads are skipped without decoding; decoding happens only in the second pass.
    if (!SkipDeltaPayload(r, head)) {
      *detail = "entry \"" + Utf16ToUtf8(head.name) + "\" is cut short";
      return RebuildStatus::kDeltaDamaged;
    }
  }
  // The reader must be exactly at the end after the last payload.
  if (r.left() != 0) {
    *detail = "bytes after the last entry";
    return RebuildStatus::kDeltaDamaged;
  }
  // A delta whose heads imply another size is refused here, before anything is written.
  if (package_size != request.package_size) {
    *detail = "the delta's entries make a package of " + std::to_string(package_size) + " bytes, not " +
              std::to_string(request.package_size);
    return RebuildStatus::kDeltaDamaged;
  }

  std::error_code ec;
  std::unique_ptr<HashingFile> out;
  // Every failure from here on closes and removes the output. The removal's error is ignored, and
  // the detail is set after detail may have been passed in as text.
  const auto failed = [&](RebuildStatus status, std::string text) {
    if (out) out->Close();  // Windows removes no open file
    fs::remove(request.out, ec);
    *detail = std::move(text);
    return status;
  };
  std::unique_ptr<QvkFile> created = QvkDefaultFileSystem().Create(request.out.u16string().c_str());
  if (!created) return failed(RebuildStatus::kWriteFailed, "the package cannot be created");
  out = std::make_unique<HashingFile>(std::move(created));
  std::unique_ptr<ZSTD_DCtx, ZstdDCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return failed(RebuildStatus::kWriteFailed, "zstd cannot start");
  // The second pass reuses the same handle, rewound to the start, so the heads it reads are the
  // ones the first pass checked.
  if (!file->Seek(0)) return failed(RebuildStatus::kDeltaDamaged, "the delta cannot be read again");
  DeltaFieldReader again(file.get());
  // Re-reading the header leaves the reader positioned at the first entry head.
  if (!ReadDeltaHeader(again, &header, detail)) return failed(RebuildStatus::kDeltaDamaged, *detail);
  {
    QvkWriter writer(out.get());
    for (uint32_t i = 0; i < header.entry_count; ++i) {
      if (!ReadDeltaEntryHead(again, &head, detail)) return failed(RebuildStatus::kDeltaDamaged, *detail);
      QvkEntryPtr old;
      // The name rule is applied again and the old entry reopened, because the first pass kept no
      // handles.
      if (head.kind == DeltaEntryKind::kDifference &&
          (!DeltaArchiveNameAllowed(head.archive, header.from, request.base) ||
           !archives.Open(head.archive, head.old_entry, &old))) {
        return failed(RebuildStatus::kOldCopyMissing,
                      head.archive + " \"" + Utf16ToUtf8(head.old_entry) + "\" is missing");
      }
      // The source reads its payload directly from `again`, so after AddEntryFrom the reader
      // stands at the next head.
      EntrySource source(again, head, old.get(), dctx.get(), request.stopped);
      const int64_t before = writer.position();
      const bool stored = writer.AddEntryFrom(head.name, &source);
      // The source's failure is checked before the writer's result, so a stop or bad frame is
      // reported as such and not as a write failure.
      if (source.failed()) {
        if (stopped()) return failed(RebuildStatus::kStopped, "stopped");
        return failed(RebuildStatus::kDeltaDamaged, "entry \"" + Utf16ToUtf8(head.name) + "\" does not decode");
      }
      if (!stored) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
      // The writer's advance must equal the head's size, catching frames that decode to fewer
      // bytes than promised.
      if (static_cast<uint64_t>(writer.position() - before) != head.size) {
        return failed(RebuildStatus::kDeltaDamaged, "entry \"" + Utf16ToUtf8(head.name) + "\" decodes to another size");
      }
    }
    // The writer finishes inside this scope, before the file is measured and closed.
    if (!writer.Finish()) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
  }
  // The size is taken before Close, while the wrapper still counts.
  const uint64_t size = static_cast<uint64_t>(out->Size());
  Sha256Digest digest;
  const bool hashed = out->Final(&digest);
  if (!out->Close()) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
  // A failed hash, a wrong size or a wrong digest all count as the wrong package, and the file is
  // removed.
  if (!hashed || size != request.package_size || digest != request.package_sha256) {
    return failed(RebuildStatus::kWrongPackage, "the rebuilt package is " + std::to_string(size) + " bytes, SHA-256 " +
                                                    (hashed ? Sha256Hex(digest) : "-") + ", not the published one");
  }
  return RebuildStatus::kRebuilt;
}

}  // namespace

// Wraps Rebuild so an allocation failure anywhere in it still removes the output and yields a
// status instead of an exception.
RebuildStatus RebuildPackage(const RebuildRequest& request, std::string* detail) {
  try {
    return Rebuild(request, detail);
  } catch (const std::bad_alloc&) {
    // A 32-bit program may not find the memory: the whole package still comes.
    std::error_code ec;
    // The output may or may not exist at this point; the removal's error is ignored.
    fs::remove(request.out, ec);
    *detail = "not enough memory to rebuild";
    return RebuildStatus::kWriteFailed;
  }
}
