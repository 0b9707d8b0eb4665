/*
 * Writes a delta file: a header carrying the entry count, then each input entry as a head followed
 * by its payload. An entry is tried as a chunked zstd difference against its old copy when one is
 * named, otherwise as chunked plain compression when a sample compresses. A try is kept only if
 * its frames stay within 90% of the entry; otherwise the entry is stored whole. Frames are built
 * in memory before the head is written, because the head records which form was kept. Output goes
 * to a ".tmp" file renamed over the target only when every step succeeded.
 */
#include "package/delta_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "package/delta_old_copies.h"

namespace fs = std::filesystem;

namespace {

// Differences find their long matches through zstd's long-distance matcher;
// the fastest level costs them nothing in size. Entries without an old copy
// (the manifest, text) get a level that compresses text well.
constexpr int kDifferenceLevel = 1;
// Level for entries compressed without an old copy; this level is also the sampling level in
// LooksCompressible.
constexpr int kLevel = 3;

// Deleter for the compression context's unique_ptr.
struct ZstdCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The smallest log from 10 to 30 whose power of two covers `bytes`. For example, 5000 bytes gives
// 13 (8192), and anything above 2^30 still gives 30, the limit the rebuild's decoder accepts.
int WindowLogFor(uint64_t bytes) {
  int log = 10;
  while (log < 30 && (uint64_t{1} << log) < bytes) ++log;
  return log;
}

// The new bytes of one entry, chunk by chunk.
class NewBytes {
 public:
  // A file is opened only when a path is given; otherwise the bytes come from `data`.
  explicit NewBytes(const DeltaInput& input) : input_(input) {
    if (!input.file.empty()) file_ = QvkDefaultFileSystem().OpenForRead(input.file.u16string().c_str());
  }
  bool ok() const { return input_.file.empty() || file_ != nullptr; }
  // For a file, the size is asked of the opened file, so this requires ok().
  uint64_t size() { return input_.file.empty() ? input_.data.size() : static_cast<uint64_t>(file_->Size()); }
  bool Read(uint8_t* out, size_t n) {
    if (input_.file.empty()) {
      // In-memory reads fail rather than run past the end of `data`.
      if (n > input_.data.size() - position_) return false;
      std::memcpy(out, input_.data.data() + position_, n);
      position_ += n;
      return true;
    }
    // A file read succeeds only if all n bytes arrive.
    return file_->Read(out, n) == n;
  }

 private:
  const DeltaInput& input_;
  std::unique_ptr<QvkFile> file_;
  size_t position_ = 0;
};

// Compresses the entry's chunks (against `old` when given) into `frames`;
// false as soon as they pass `limit` bytes, or on a failure (`error` set).
bool CompressFrames(NewBytes& in, uint64_t size, OldWindow* old, uint32_t chunk, uint64_t limit,
                    std::string* frames, std::string* error) {
  std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> cctx(ZSTD_createCCtx());
  // One chunk's buffer, or the whole entry's if it is smaller than a chunk.
  std::vector<uint8_t> source(static_cast<size_t>(std::min<uint64_t>(chunk, size)));
  std::vector<uint8_t> frame(ZSTD_compressBound(source.size()));
  if (!cctx) {
    *error = "zstd cannot start";
    return false;
  }
  frames->clear();
  // Chunk count by rounding up: size 10 with chunk 4 gives 3. Callers pass only sizes above 0.
  const uint64_t count = (size + chunk - 1) / chunk;
  for (uint64_t k = 0; k < count; ++k) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - k * chunk));
    if (!in.Read(source.data(), n)) {
      *error = "cannot read the new file";
      return false;
    }
    // Each chunk becomes an independent frame with fresh parameters, matching the rebuild's reset
    // before every frame.
    ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, old ? kDifferenceLevel : kLevel);
    // No per-frame checksum is written; the rebuild judges the whole package by its SHA-256
    // instead.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
    if (old) {
      const uint8_t* prefix = nullptr;
      size_t prefix_size = 0;
      // Frame k must be compressed against the same old slice the rebuild's window yields for k.
      if (!old->For(k, &prefix, &prefix_size)) {
        *error = "cannot read the old copy";
        return false;
      }
      // The window is sized to reach across the whole prefix plus the chunk, so matches anywhere
      // in the prefix can be used.
      ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, WindowLogFor(prefix_size + n));
      ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
      if (prefix_size > 0) ZSTD_CCtx_refPrefix(cctx.get(), prefix, prefix_size);
    }
    const size_t written = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), source.data(), n);
    if (ZSTD_isError(written)) {
      *error = std::string("zstd: ") + ZSTD_getErrorName(written);
      return false;
    }
    AppendDeltaFrame(frames, frame.data(), static_cast<uint32_t>(written));
    // Over the limit returns false without setting `error`; callers read an empty error as "not
    // worth it" rather than as a failure.
    if (frames->size() > limit) return false;
  }
  return true;
}

// Clearly smaller: at most 90% of the entry.
uint64_t WorthLimit(uint64_t size) { return size - size / 10; }

// Whether the entry's first MiB shrinks clearly: packed data (textures,
// audio) does not, and compressing all of it would be in vain.
bool LooksCompressible(const DeltaInput& input, uint64_t size) {
  // Reads from a fresh NewBytes, so the real pass starts at the first byte again.
  NewBytes in(input);
  std::vector<uint8_t> source(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  std::vector<uint8_t> frame(ZSTD_compressBound(source.size()));
  // A read failure answers true so that the real pass meets the same failure and reports it.
  if (!in.ok() || !in.Read(source.data(), source.size())) return true;  // the real pass reports it
  const size_t n = ZSTD_compress(frame.data(), frame.size(), source.data(), source.size(), kLevel);
  // A full 1 MiB sample must compress to at most 943719 bytes (1048576 minus 104857).
  return !ZSTD_isError(n) && n <= WorthLimit(source.size());
}

// Counts the bytes it writes; a short write is a failure.
class DeltaOut {
 public:
  explicit DeltaOut(std::unique_ptr<QvkFile> file) : file_(std::move(file)) {}
  bool Put(const void* data, size_t n) {
    if (n == 0) return true;
    if (file_->Write(data, n) != static_cast<int64_t>(n)) return false;
    bytes_ += n;
    return true;
  }
  bool Put(const std::string& s) { return Put(s.data(), s.size()); }
  bool Close() { return file_->Close(); }
  uint64_t bytes() const { return bytes_; }

 private:
  std::unique_ptr<QvkFile> file_;
  uint64_t bytes_ = 0;
};

// Stores one entry in the smallest form that is clearly worth it. Returns false with `error` set,
// or with it empty when only the delta write failed.
bool WriteEntry(DeltaOut& out, const DeltaInput& input, OldArchives& archives, const fs::path& archive_dir,
                uint32_t chunk, uint32_t margin, DeltaStats* stats, std::string* error) {
  NewBytes in(input);
  if (!in.ok()) {
    *error = Utf16ToUtf8(input.file.u16string()) + ": cannot read";
    return false;
  }
  const uint64_t size = in.size();
  if (size > kMaxDeltaEntrySize) {
    *error = Utf16ToUtf8(input.name) + ": larger than an archive can hold";
    return false;
  }
  DeltaEntryHead head;
  head.name = input.name;
  head.size = size;
  std::string frames;
  // Empty entries skip both compression tries and are stored as a head alone.
  if (size > 0 && !input.old_archive.empty()) {
    QvkEntryPtr old;
    const std::string unreadable = Utf16ToUtf8((archive_dir / input.old_archive).u16string()) +
                                   ": cannot read \"" + Utf16ToUtf8(input.old_entry) + "\"";
    if (!archives.Open(input.old_archive, input.old_entry, &old)) {
      *error = unreadable;
      return false;
    }
    const uint64_t old_size = static_cast<uint64_t>(QvkEntrySize(old.get()));
    Sha256 old_hash;
    // The window feeds the old bytes it reads into old_hash, which becomes the head's old_sha256.
    OldWindow window(old.get(), old_size, chunk, margin, &old_hash);
    if (CompressFrames(in, size, &window, chunk, WorthLimit(size), &frames, error)) {
      // The old copy's hash is recorded only once the window has finished; a failure there is
      // reported as the old copy being unreadable.
      if (!window.Finish() || !old_hash.Final(&head.old_sha256)) {
        *error = unreadable;
        return false;
      }
      head.kind = DeltaEntryKind::kDifference;
      head.archive = input.old_archive;
      head.old_entry = input.old_entry;
      head.old_size = old_size;
      head.chunk = chunk;
      head.margin = margin;
      ++stats->differences;
      return out.Put(DeltaEntryHeadBytes(head)) && out.Put(frames);
    }
    // False with an empty error means the frames exceeded the limit, so the entry falls through to
    // whole storage.
    if (!error->empty()) return false;
  } else if (size > 0 && LooksCompressible(input, size)) {
    if (CompressFrames(in, size, nullptr, chunk, WorthLimit(size), &frames, error)) {
      head.kind = DeltaEntryKind::kCompressed;
      head.chunk = chunk;
      ++stats->compressed;
      return out.Put(DeltaEntryHeadBytes(head)) && out.Put(frames);
    }
    if (!error->empty()) return false;
  }
  // Whole, copied in pieces.
  ++stats->whole;
  if (!out.Put(DeltaEntryHeadBytes(head))) return false;
  // A fresh reader, because the compression try may already have consumed part of `in`.
  NewBytes whole(input);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    // Copied in pieces of at most 1 MiB, so a large file never needs its full size in memory.
    if (!whole.Read(buffer.data(), n) || !out.Put(buffer.data(), n)) return false;
    left -= n;
  }
  return true;
}

}  // namespace

// Returns false on any failure, leaving `out` untouched and the temporary file removed.
bool WritePackageDelta(const fs::path& out, const DeltaHeader& header, const std::vector<DeltaInput>& inputs,
                       const fs::path& archive_dir, DeltaStats* stats, std::string* error, uint32_t chunk,
                       uint32_t margin) {
  if (chunk < kMinDeltaChunk || chunk > kMaxDeltaChunk || margin > kMaxDeltaMargin) {
    *error = "chunk or margin out of range";
    return false;
  }
  *stats = DeltaStats();
  fs::path temp = out;
  temp += ".tmp";
  std::unique_ptr<QvkFile> file = QvkDefaultFileSystem().Create(temp.u16string().c_str());
  if (!file) {
    *error = Utf16ToUtf8(temp.u16string()) + ": cannot be created";
    return false;
  }
  DeltaOut delta(std::move(file));
  DeltaHeader counted = header;
  // The entry count comes from `inputs`, whatever the caller's header said.
  counted.entry_count = static_cast<uint32_t>(inputs.size());
  bool ok = delta.Put(DeltaHeaderBytes(counted));
  OldArchives archives(archive_dir);
  for (const DeltaInput& input : inputs) {
    // Stops at the first failed entry, but the file is still closed and cleaned up below.
    if (!ok) break;
    // Cleared for each entry, so an empty error after WriteEntry means only that the delta could
    // not be written.
    error->clear();
    ok = WriteEntry(delta, input, archives, archive_dir, chunk, margin, stats, error);
    // Failures without their own text are writes to the temporary file.
    if (!ok && error->empty()) *error = Utf16ToUtf8(temp.u16string()) + ": cannot be written";
  }
  stats->bytes = delta.bytes();
  const bool closed = delta.Close();
  std::error_code ec;
  if (ok && !closed) *error = Utf16ToUtf8(temp.u16string()) + ": cannot be written";
  // The rename happens only when every entry was written and the file closed.
  if (ok && closed) fs::rename(temp, out, ec);
  if (!ok || !closed || ec) {
    // The rename's message is taken before `ec` is reused by the removal.
    if (ec) *error = Utf16ToUtf8(out.u16string()) + ": cannot be written: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}
