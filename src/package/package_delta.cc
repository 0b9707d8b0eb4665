/*
 * Writes and applies delta packages. A delta holds a header naming the target package's version,
 * source version, size and SHA-256, followed by entries stored whole, as independent zstd frames
 * per chunk, or as frames per chunk compressed against a window of an entry in an installed
 * archive. WritePackageDelta picks a form for each entry and writes through a .tmp file that it
 * renames. RebuildPackage reads the delta twice: a first pass checks every head and old copy and
 * works out the package size without writing, and a second pass streams each entry through
 * EntrySource into QvkWriter over a HashingFile, then compares the result with the published size
 * and hash. Writer and reader each build an OldWindow from the same chunk and margin, so both see
 * the same old bytes for each frame.
 */
#include "package/package_delta.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "base/file_names.h"
#include "base/text.h"
#include "package/qvk_archive.h"
#include "package/qvk_file.h"
#include "package/qvk_writer.h"

namespace fs = std::filesystem;

namespace {

// Stored as each entry's first byte. ReadEntryHead refuses any value above kCompressed.
enum Kind : uint8_t { kWhole = 0, kDifference = 1, kCompressed = 2 };

constexpr uint32_t kMinChunk = 4096;
// A reader holds a window of chunk + 2 margins, a chunk and a frame: these
// bound it whatever a delta says.
constexpr uint32_t kMaxChunk = kDeltaChunk;
constexpr uint32_t kMaxMargin = kDeltaMargin;
// 0x7FFFFFFF is 2^31 - 1, the largest entry size either side accepts.
constexpr uint64_t kMaxEntrySize = 0x7FFFFFFF;  // an archive holds at most 2 GiB
constexpr size_t kMaxArchiveName = 64;
// The largest UTF-16 unit count FieldReader::Name accepts for an entry name.
constexpr size_t kMaxNameUnits = 32767;
// Differences find their long matches through zstd's long-distance matcher;
// the fastest level costs them nothing in size. Entries without an old copy
// (the manifest, text) get a level that compresses text well.
constexpr int kDifferenceLevel = 1;
constexpr int kLevel = 3;

std::unique_ptr<QvkFile> OpenRead(const fs::path& path) {
  return QvkDefaultFileSystem().OpenForRead(path.u16string().c_str());
}

// ---- Little-endian fields ---------------------------------------------------

void PutU16(std::string* s, uint16_t v) {
  // Least significant byte first. PutU32 and PutU64 follow the same order, which
  // FieldReader::Number reverses.
  for (int i = 0; i < 2; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
// A 16-bit count of UTF-16 units followed by the units, the layout FieldReader::Name reads back.
void PutName(std::string* s, const std::u16string& name) {
  PutU16(s, static_cast<uint16_t>(name.size()));
  for (char16_t c : name) PutU16(s, c);
}

// Reads exact fields from a file, never past its end.
class FieldReader {
 public:
  // A negative Size is taken as 0, so that every read then fails. position_ follows the file's
  // read position as long as every read and skip succeeds.
  explicit FieldReader(QvkFile* file) : file_(file), size_(std::max<int64_t>(file->Size(), 0)) {}
  // Checks against the bytes left before reading, so a field near the end fails without a partial
  // read.
  bool Bytes(void* out, size_t n) {
    if (n > left()) return false;
    if (file_->Read(out, n) != n) return false;
    position_ += n;
    return true;
  }
  template <typename T>
  bool Number(T* v) {
    uint8_t b[sizeof(T)];
    if (!Bytes(b, sizeof b)) return false;
    *v = 0;
    // Builds the value from the bytes, lowest first. For example, the bytes 01 02 give the
    // uint16_t 0x0201.
    for (size_t i = 0; i < sizeof b; ++i) *v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
    return true;
  }
  bool Name(std::u16string* name, size_t max_units) {
    uint16_t units = 0;
    // Zero-length names are refused, as are names longer than max_units.
    if (!Number(&units) || units == 0 || units > max_units) return false;
    name->resize(units);
    for (char16_t& c : *name) {
      uint16_t u = 0;
      if (!Number(&u)) return false;
      c = static_cast<char16_t>(u);
    }
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > left()) return false;
    position_ += n;
    // Seeks to the absolute position kept here, not relative to the file's own position.
    return file_->Seek(static_cast<int64_t>(position_));
  }
  uint64_t left() const { return static_cast<uint64_t>(size_) - position_; }

 private:
  QvkFile* file_;
  int64_t size_;
  uint64_t position_ = 0;
};

// Reads the header fields in the order WritePackageDelta writes them: the 8-byte magic, the
// format, version, from, package size, SHA-256 and entry count.
bool ReadHeader(FieldReader& r, DeltaHeader* h, std::string* error) {
  char magic[8];
  uint32_t format = 0;
  if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kDeltaMagic, sizeof magic) != 0) {
    *error = "not a delta package";
    return false;
  }
  if (!r.Number(&format) || format != kDeltaFormat) {
    *error = "delta format " + std::to_string(format) + ", this program reads " + std::to_string(kDeltaFormat);
    return false;
  }
  if (!r.Number(&h->version) || !r.Number(&h->from) || !r.Number(&h->package_size) ||
      !r.Bytes(h->package_sha256.data(), h->package_sha256.size()) || !r.Number(&h->entry_count)) {
    *error = "the delta's header is cut short";
    return false;
  }
  return true;
}

// The fields after size exist only for some kinds: archive through margin only for kDifference,
// and chunk also for kCompressed. A kWhole head leaves chunk at 0.
struct EntryHead {
  uint8_t kind = kWhole;
  std::u16string name;
  uint64_t size = 0;
  std::string archive;
  std::u16string old_entry;
  uint64_t old_size = 0;
  Sha256Digest old_sha256 = {};
  uint32_t chunk = 0;
  uint32_t margin = 0;

  // The number of frames, rounded up. For example, size 10000 with chunk 4096 gives 3 frames of
  // 4096, 4096 and 1808 bytes.
  uint64_t frame_count() const { return chunk ? (size + chunk - 1) / chunk : 0; }
};

bool ReadEntryHead(FieldReader& r, EntryHead* h, std::string* error) {
  *h = EntryHead();
  // h->name is filled by the time any caller of bad runs, so the message names the entry.
  const auto bad = [&](const char* what) {
    *error = std::string("entry \"") + Utf16ToUtf8(h->name) + "\": " + what;
    return false;
  };
  if (!r.Number(&h->kind) || !r.Name(&h->name, kMaxNameUnits) || !r.Number(&h->size)) {
    *error = "an entry's head is cut short";
    return false;
  }
  if (h->kind > kCompressed) return bad("unknown kind");
  if (h->size > kMaxEntrySize) return bad("larger than an archive can hold");
  if (h->kind == kDifference) {
    uint16_t n = 0;
    if (!r.Number(&n) || n == 0 || n > kMaxArchiveName) return bad("archive name cut short or too long");
    h->archive.resize(n);
    if (!r.Bytes(h->archive.data(), n) || !r.Name(&h->old_entry, kMaxNameUnits) || !r.Number(&h->old_size) ||
        !r.Bytes(h->old_sha256.data(), h->old_sha256.size()) || !r.Number(&h->chunk) || !r.Number(&h->margin)) {
      return bad("old copy cut short");
    }
    if (h->old_size > kMaxEntrySize || h->margin > kMaxMargin) return bad("old copy out of range");
  } else if (h->kind == kCompressed) {
    if (!r.Number(&h->chunk)) return bad("cut short");
  }
  // The writer makes frames only for non-empty entries, so a framed head of size 0 is damage. The
  // chunk bounds also keep frame_count's division and the readers' buffers bounded.
  if (h->kind != kWhole && (h->chunk < kMinChunk || h->chunk > kMaxChunk || h->size == 0)) {
    return bad("chunk size out of range");
  }
  return true;
}

// Skips what follows an entry's head.
bool SkipPayload(FieldReader& r, const EntryHead& h) {
  if (h.kind == kWhole) return r.Skip(h.size);
  // Each frame is a 32-bit length followed by that many bytes, the layout CompressFrames writes.
  for (uint64_t k = 0; k < h.frame_count(); ++k) {
    uint32_t length = 0;
    if (!r.Number(&length) || !r.Skip(length)) return false;
  }
  return true;
}

// ---- Old copies -------------------------------------------------------------

struct OpenOld {
  QvkArchivePtr archive;
  QvkEntryPtr entry;
};

// Opens `entry` of `archive` in `dir` as the launcher finds an entry.
bool OpenOldEntry(const fs::path& dir, const std::string& archive, const std::u16string& entry, OpenOld* out) {
  // The old entry is dropped before the archive is replaced, which keeps the same
  // entry-then-archive order when the struct is reused.
  out->entry.reset();
  out->archive.reset(QvkOpen((dir / archive).u16string().c_str()));
  if (!out->archive) return false;
  out->entry.reset(QvkOpenEntry(out->archive.get(), entry.c_str()));
  return static_cast<bool>(out->entry);
}

// The archives a rebuild reads old copies from, each opened once (opening
// reads the whole directory).
class OldArchives {
 public:
  explicit OldArchives(fs::path dir) : dir_(std::move(dir)) {}
  // A failed open is cached as a null archive, so later calls for it return null without trying
  // again.
  QvkEntry* Open(const std::string& archive, const std::u16string& entry, QvkEntryPtr* holder) {
    auto it = open_.find(archive);
    if (it == open_.end()) {
      it = open_.emplace(archive, QvkArchivePtr(QvkOpen((dir_ / archive).u16string().c_str()))).first;
    }
    holder->reset(it->second ? QvkOpenEntry(it->second.get(), entry.c_str()) : nullptr);
    return holder->get();
  }

 private:
  fs::path dir_;
  std::map<std::string, QvkArchivePtr> open_;  // entries are closed before the archives
};

// Hashes from the entry's current read position, so it must be given a freshly opened entry. It
// returns false on a short read or as soon as stopped() is true.
bool HashEntry(QvkEntry* entry, Sha256Digest* digest, const std::function<bool()>& stopped = nullptr) {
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

// The old bytes each chunk is compressed against, read once, front to back:
// the window of chunk k+1 starts and ends no earlier than that of chunk k.
// With `hash`, every byte read is hashed (Finish reads the rest), so that the
// writer reads an old copy only once.
class OldWindow {
 public:
  OldWindow(QvkEntry* entry, uint64_t size, uint32_t chunk, uint32_t margin, Sha256* hash = nullptr)
      : entry_(entry), size_(size), chunk_(chunk), margin_(margin), hash_(hash) {}

  // Reads and hashes what no window reached.
  bool Finish() {
    std::vector<uint8_t> rest;
    for (uint64_t at = start_ + bytes_.size(); at < size_;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size_ - at, 1 << 20));
      rest.resize(n);
      if (QvkRead(entry_, rest.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) return false;
      if (hash_) hash_->Update(rest.data(), n);
      at += n;
    }
    return true;
  }

  // The window of frame k is [k*chunk - margin, (k+1)*chunk + margin), clamped to [0, size_]. For
  // example, chunk 4096, margin 1024 and k = 2 give [7168, 13312), which is 6144 bytes.
  // Consecutive windows overlap, so bytes are only ever dropped from the front and read on at the
  // back, and the entry's read position stays at start_ + bytes_.size().
  bool For(uint64_t k, const uint8_t** data, size_t* length) {
    const uint64_t lo = std::min(size_, k * chunk_ > margin_ ? k * chunk_ - margin_ : 0);
    const uint64_t hi = std::min(size_, (k + 1) * chunk_ + margin_);
    // A window that starts before an earlier one would need bytes already dropped, so frames must
    // be asked for in order.
    if (lo < start_) return false;
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(lo - start_, bytes_.size()));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ = lo;
    const uint64_t end = start_ + bytes_.size();
    // Reserved once at the largest window size, so the erase-and-append steps need no further
    // allocation.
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

 private:
  QvkEntry* entry_;
  uint64_t size_;
  uint64_t chunk_;
  uint64_t margin_;
  Sha256* hash_;
  uint64_t start_ = 0;  // the old offset of bytes_[0]
  std::vector<uint8_t> bytes_;
};

// The smallest log, from 10 to 30, whose power of two covers bytes. For example, 10240 bytes gives
// 14, because 2^13 is 8192. The decoder's windowLogMax of 30 matches this cap.
int WindowLogFor(uint64_t bytes) {
  int log = 10;
  while (log < 30 && (uint64_t{1} << log) < bytes) ++log;
  return log;
}

struct ZstdCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct ZstdDCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// ---- Writing ----------------------------------------------------------------

// The new bytes of one entry, chunk by chunk.
class NewBytes {
 public:
  // Reads either the in-memory data or the named file, each from byte 0. Every NewBytes starts a
  // fresh pass over the entry's bytes.
  explicit NewBytes(const DeltaInput& input) : input_(input) {
    if (!input.file.empty()) file_ = OpenRead(input.file);
  }
  bool ok() const { return input_.file.empty() || file_ != nullptr; }
  uint64_t size() { return input_.file.empty() ? input_.data.size() : static_cast<uint64_t>(file_->Size()); }
  bool Read(uint8_t* out, size_t n) {
    if (input_.file.empty()) {
      if (n > input_.data.size() - position_) return false;
      std::memcpy(out, input_.data.data() + position_, n);
      position_ += n;
      return true;
    }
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
  // Each chunk becomes its own frame after a full reset, so a reader can decode frames one at a
  // time while holding only one chunk and its window.
  std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> cctx(ZSTD_createCCtx());
  std::vector<uint8_t> source(static_cast<size_t>(std::min<uint64_t>(chunk, size)));
  std::vector<uint8_t> frame(ZSTD_compressBound(source.size()));
  if (!cctx) {
    *error = "zstd cannot start";
    return false;
  }
  frames->clear();
  const uint64_t count = (size + chunk - 1) / chunk;
  for (uint64_t k = 0; k < count; ++k) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - k * chunk));
    if (!in.Read(source.data(), n)) {
      *error = "cannot read the new file";
      return false;
    }
    ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, old ? kDifferenceLevel : kLevel);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0);
    if (old) {
      const uint8_t* prefix = nullptr;
      size_t prefix_size = 0;
      if (!old->For(k, &prefix, &prefix_size)) {
        *error = "cannot read the old copy";
        return false;
      }
      // The window must span the prefix plus the chunk, so that matches can reach back to the
      // prefix's first byte.
      ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, WindowLogFor(prefix_size + n));
      ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
      if (prefix_size > 0) ZSTD_CCtx_refPrefix(cctx.get(), prefix, prefix_size);
    }
    const size_t written = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), source.data(), n);
    if (ZSTD_isError(written)) {
      *error = std::string("zstd: ") + ZSTD_getErrorName(written);
      return false;
    }
    PutU32(frames, static_cast<uint32_t>(written));
    frames->append(reinterpret_cast<const char*>(frame.data()), written);
    // Passing the limit returns false with error left unchanged. Callers tell this case from a
    // real failure by error being empty.
    if (frames->size() > limit) return false;
  }
  return true;
}

// Clearly smaller: at most 90% of the entry.
uint64_t WorthLimit(uint64_t size) { return size - size / 10; }

// Whether the entry's first MiB shrinks clearly: packed data (textures,
// audio) does not, and compressing all of it would be in vain.
bool LooksCompressible(const DeltaInput& input, uint64_t size) {
  NewBytes in(input);
  std::vector<uint8_t> source(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  std::vector<uint8_t> frame(ZSTD_compressBound(source.size()));
  // A read failure gives true, so that the full compression pass meets the same failure and
  // reports it.
  if (!in.ok() || !in.Read(source.data(), source.size())) return true;  // the real pass reports it
  const size_t n = ZSTD_compress(frame.data(), frame.size(), source.data(), source.size(), kLevel);
  return !ZSTD_isError(n) && n <= WorthLimit(source.size());
}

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

// Builds the head as kWhole and overwrites the kind byte if a compressed form wins. An entry with
// an old copy is tried only as a difference: if that does not shrink it enough, it is stored whole
// and plain compression is not tried.
bool WriteEntry(DeltaOut& out, const DeltaInput& input, const fs::path& archive_dir, uint32_t chunk,
                uint32_t margin, DeltaStats* stats, std::string* error) {
  NewBytes in(input);
  if (!in.ok()) {
    *error = Utf16ToUtf8(input.file.u16string()) + ": cannot read";
    return false;
  }
  const uint64_t size = in.size();
  if (size > kMaxEntrySize) {
    *error = Utf16ToUtf8(input.name) + ": larger than an archive can hold";
    return false;
  }
  std::string head;
  head.push_back(static_cast<char>(kWhole));
  PutName(&head, input.name);
  PutU64(&head, size);
  std::string frames;
  if (size > 0 && !input.old_archive.empty()) {
    OpenOld old;
    const std::string unreadable = Utf16ToUtf8((archive_dir / input.old_archive).u16string()) +
                                   ": cannot read \"" + Utf16ToUtf8(input.old_entry) + "\"";
    if (!OpenOldEntry(archive_dir, input.old_archive, input.old_entry, &old)) {
      *error = unreadable;
      return false;
    }
    const uint64_t old_size = static_cast<uint64_t>(QvkEntrySize(old.entry.get()));
    Sha256 old_hash;
    Sha256Digest old_sha256;
    // Giving the window the hash makes the old entry be read only once, while compressing. Finish
    // then hashes the rest, so old_sha256 covers the whole entry, as Rebuild's HashEntry check
    // expects.
    OldWindow window(old.entry.get(), old_size, chunk, margin, &old_hash);
    if (CompressFrames(in, size, &window, chunk, WorthLimit(size), &frames, error)) {
      if (!window.Finish() || !old_hash.Final(&old_sha256)) {
        *error = unreadable;
        return false;
      }
      // Field order matches ReadEntryHead's kDifference branch: the archive name with a 16-bit
      // length, the old entry name, the old size, the old SHA-256, the chunk and the margin.
      head[0] = static_cast<char>(kDifference);
      PutU16(&head, static_cast<uint16_t>(input.old_archive.size()));
      head += input.old_archive;
      PutName(&head, input.old_entry);
      PutU64(&head, old_size);
      head.append(reinterpret_cast<const char*>(old_sha256.data()), old_sha256.size());
      PutU32(&head, chunk);
      PutU32(&head, margin);
      ++stats->differences;
      return out.Put(head) && out.Put(frames);
    }
    // A non-empty error means a failure. An empty one means the frames were too large, and the
    // entry falls through to a whole copy.
    if (!error->empty()) return false;
  } else if (size > 0 && LooksCompressible(input, size)) {
    if (CompressFrames(in, size, nullptr, chunk, WorthLimit(size), &frames, error)) {
      head[0] = static_cast<char>(kCompressed);
      PutU32(&head, chunk);
      ++stats->compressed;
      return out.Put(head) && out.Put(frames);
    }
    if (!error->empty()) return false;
  }
  // Whole, copied in pieces.
  ++stats->whole;
  if (!out.Put(head)) return false;
  // A fresh NewBytes, because in has already consumed bytes in the compression attempts.
  NewBytes whole(input);
  // For size 0 the buffer is empty and the loop below does not run, so only the head is written.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!whole.Read(buffer.data(), n) || !out.Put(buffer.data(), n)) return false;
    left -= n;
  }
  return true;
}

// ---- Rebuilding -------------------------------------------------------------

// An entry's bytes for QvkWriter::AddEntryFrom, from the delta.
class EntrySource : public QvkFile {
 public:
  // Holds references to delta, head and stopped, so all three must outlive the source. The old
  // window is built with the same chunk, margin and old size as the writer used, and without a
  // hash.
  EntrySource(FieldReader& delta, const EntryHead& head, QvkEntry* old, ZSTD_DCtx* dctx,
              const std::function<bool()>& stopped)
      : delta_(delta), head_(head), dctx_(dctx), stopped_(stopped) {
    if (old) window_ = std::make_unique<OldWindow>(old, head.old_size, head.chunk, head.margin);
  }
  size_t Read(void* buffer, size_t size) override {
    // Any failure or stop sets failed_ and returns 0. The writer sees this as the end of input,
    // and Rebuild tells it apart by calling failed() afterwards.
    if (failed_ || (stopped_ && stopped_())) {
      failed_ = true;
      return 0;
    }
    if (head_.kind == kWhole) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, head_.size - done_));
      if (n > 0 && !delta_.Bytes(buffer, n)) {
        failed_ = true;
        return 0;
      }
      done_ += n;
      return n;
    }
    // Hands out what is left of the decoded frame before decoding the next one, and ends once
    // done_ reaches the entry's size.
    if (offset_ == plain_.size()) {
      if (done_ == head_.size) return 0;
      if (!NextFrame()) {
        failed_ = true;
        return 0;
      }
    }
    const size_t n = std::min(size, plain_.size() - offset_);
    std::memcpy(buffer, plain_.data() + offset_, n);
    offset_ += n;
    done_ += n;
    return n;
  }
  bool failed() const { return failed_; }
  bool Seek(int64_t) override { return false; }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Size() override { return static_cast<int64_t>(head_.size); }
  bool Close() override { return true; }

 private:
  bool NextFrame() {
    const uint64_t k = frame_++;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(head_.chunk, head_.size - k * head_.chunk));
    uint32_t length = 0;
    // Refusing a length above what one chunk could compress to keeps a damaged delta from
    // requesting a large allocation.
    if (!delta_.Number(&length) || length > ZSTD_compressBound(head_.chunk)) return false;
    frame_bytes_.resize(length);
    if (!delta_.Bytes(frame_bytes_.data(), length)) return false;
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
    // Allows the windows of up to 2^30 bytes that WindowLogFor can ask the writer for.
    ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, 30);
    if (window_) {
      const uint8_t* prefix = nullptr;
      size_t prefix_size = 0;
      if (!window_->For(k, &prefix, &prefix_size)) return false;
      if (prefix_size > 0) ZSTD_DCtx_refPrefix(dctx_, prefix, prefix_size);
    }
    plain_.resize(n);
    const size_t got = ZSTD_decompressDCtx(dctx_, plain_.data(), n, frame_bytes_.data(), length);
    offset_ = 0;
    // Frame k must decode to exactly its chunk's length: chunk bytes, or fewer for the last frame.
    return !ZSTD_isError(got) && got == n;
  }

  FieldReader& delta_;
  const EntryHead& head_;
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
  explicit HashingFile(std::unique_ptr<QvkFile> file) : file_(std::move(file)) {}
  // Only a seek to the current end is accepted, so the bytes reach the hash in file order and the
  // digest matches the finished file.
  bool Seek(int64_t offset) override { return offset == written_ && file_->Seek(offset); }
  size_t Read(void*, size_t) override { return 0; }
  int64_t Write(const void* buffer, size_t size) override {
    const int64_t n = file_->Write(buffer, size);
    if (n > 0) {
      hash_.Update(buffer, static_cast<size_t>(n));
      written_ += n;
    }
    return n;
  }
  int64_t Size() override { return written_; }
  bool Close() override { return file_->Close(); }
  bool Final(Sha256Digest* digest) { return hash_.Final(digest); }

 private:
  std::unique_ptr<QvkFile> file_;
  Sha256 hash_;
  int64_t written_ = 0;
};

}  // namespace

bool DeltaArchiveNameAllowed(const std::string& name, VersionNumber from, VersionNumber base) {
  if (name == "System.qvk" || name == "GameData.qvk") return true;
  VersionNumber v = 0;
  // Reads the five characters at positions 8 to 12 as a version. For example, "Verpatch10001.qvk"
  // gives 10001, and the name passes only if PackageFileName(10001) gives back the same name, the
  // version is held in a patch package above base, and it is no higher than from.
  for (size_t i = 8; i < 13 && i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + static_cast<VersionNumber>(name[i] - '0');
  }
  return name == PackageFileName(v) && HeldInPatchPackage(v, base) && v <= from;
}

bool ReadDeltaHeader(const fs::path& path, DeltaHeader* header, std::string* error) {
  std::unique_ptr<QvkFile> file = OpenRead(path);
  if (!file) {
    *error = "cannot be read";
    return false;
  }
  FieldReader r(file.get());
  return ReadHeader(r, header, error);
}

bool WritePackageDelta(const fs::path& out, const DeltaHeader& header, const std::vector<DeltaInput>& inputs,
                       const fs::path& archive_dir, DeltaStats* stats, std::string* error, uint32_t chunk,
                       uint32_t margin) {
  if (chunk < kMinChunk || chunk > kMaxChunk || margin > kMaxMargin) {
    *error = "chunk or margin out of range";
    return false;
  }
  *stats = DeltaStats();
  // Writing to out plus ".tmp" and renaming only after a clean close means a failed write leaves
  // any existing out untouched.
  fs::path temp = out;
  temp += ".tmp";
  std::unique_ptr<QvkFile> file = QvkDefaultFileSystem().Create(temp.u16string().c_str());
  if (!file) {
    *error = Utf16ToUtf8(temp.u16string()) + ": cannot be created";
    return false;
  }
  DeltaOut delta(std::move(file));
  std::string head(kDeltaMagic, sizeof kDeltaMagic);
  PutU32(&head, kDeltaFormat);
  PutU32(&head, header.version);
  PutU32(&head, header.from);
  PutU64(&head, header.package_size);
  head.append(reinterpret_cast<const char*>(header.package_sha256.data()), header.package_sha256.size());
  PutU32(&head, static_cast<uint32_t>(inputs.size()));
  bool ok = delta.Put(head);
  for (const DeltaInput& input : inputs) {
    if (!ok) break;
    // Cleared before each entry, because WriteEntry uses an empty error to mean "not worth
    // compressing" rather than "failed".
    error->clear();
    ok = WriteEntry(delta, input, archive_dir, chunk, margin, stats, error);
    // WriteEntry returned false without a message, which only happens when writing to the delta
    // failed.
    if (!ok && error->empty()) *error = Utf16ToUtf8(temp.u16string()) + ": cannot be written";
  }
  stats->bytes = delta.bytes();
  const bool closed = delta.Close();
  std::error_code ec;
  if (ok && !closed) *error = Utf16ToUtf8(temp.u16string()) + ": cannot be written";
  // Renamed only when every entry was written and the file closed. On any failure the temporary
  // file is removed.
  if (ok && closed) fs::rename(temp, out, ec);
  if (!ok || !closed || ec) {
    if (ec) *error = Utf16ToUtf8(out.u16string()) + ": cannot be written: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

namespace {

RebuildStatus Rebuild(const RebuildRequest& request, std::string* detail) {
  const auto stopped = [&] { return request.stopped && request.stopped(); };
  std::unique_ptr<QvkFile> file = OpenRead(request.delta);
  if (!file) {
    *detail = "the delta cannot be read";
    return RebuildStatus::kDeltaDamaged;
  }
  FieldReader r(file.get());
  DeltaHeader header;
  if (!ReadHeader(r, &header, detail)) return RebuildStatus::kDeltaDamaged;
  // The delta must carry exactly the version, source, size and hash the request names, so that a
  // delta for another package is refused before anything is read from it.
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
  // Each old entry is hashed once, however many entries are made against it.
  std::set<std::pair<std::string, std::u16string>> checked;
  uint64_t package_size = kQvkTrailerSize;
  EntryHead head;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    if (!ReadEntryHead(r, &head, detail)) return RebuildStatus::kDeltaDamaged;
    // Each entry adds its data, a record header and 2 bytes per UTF-16 unit of its name. For
    // example, a 100-byte entry named A.TXT adds 100 + kQvkRecordHeaderSize + 10.
    package_size += head.size + kQvkRecordHeaderSize + 2 * head.name.size();
    if (head.kind == kDifference && !checked.count({head.archive, head.old_entry})) {
      if (!DeltaArchiveNameAllowed(head.archive, header.from, request.base)) {
        *detail = "the delta refers to \"" + head.archive + "\", which it may not";
        return RebuildStatus::kDeltaDamaged;
      }
      QvkEntryPtr old;
      const std::string where = head.archive + " \"" + Utf16ToUtf8(head.old_entry) + "\"";
      if (!archives.Open(head.archive, head.old_entry, &old)) {
        *detail = where + " is missing";
        return RebuildStatus::kOldCopyMissing;
      }
      Sha256Digest digest;
      const bool same_size = static_cast<uint64_t>(QvkEntrySize(old.get())) == head.old_size;
      // Hashing runs only when the sizes match. A size mismatch already shows a changed copy.
      const bool hashed = same_size && HashEntry(old.get(), &digest, stopped);
      // Checked before the digest, because HashEntry returns false when stopped, and that must be
      // reported as kStopped rather than as a changed copy.
      if (stopped()) {
        *detail = "stopped";
        return RebuildStatus::kStopped;
      }
      if (!hashed || digest != head.old_sha256) {
        *detail = where + " differs from the copy the delta was made against";
        return RebuildStatus::kOldCopyChanged;
      }
      checked.insert({head.archive, head.old_entry});
    }
    if (!SkipPayload(r, head)) {
      *detail = "entry \"" + Utf16ToUtf8(head.name) + "\" is cut short";
      return RebuildStatus::kDeltaDamaged;
    }
  }
  // The first pass must end exactly at the end of the file. Anything left over makes the delta
  // damaged.
  if (r.left() != 0) {
    *detail = "bytes after the last entry";
    return RebuildStatus::kDeltaDamaged;
  }
  if (package_size != request.package_size) {
    *detail = "the delta's entries make a package of " + std::to_string(package_size) + " bytes, not " +
              std::to_string(request.package_size);
    return RebuildStatus::kDeltaDamaged;
  }

  std::error_code ec;
  std::unique_ptr<HashingFile> out;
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
  // The second pass starts again from byte 0 with a new FieldReader, whose position starts at 0 to
  // match.
  if (!file->Seek(0)) return failed(RebuildStatus::kDeltaDamaged, "the delta cannot be read again");
  FieldReader again(file.get());
  if (!ReadHeader(again, &header, detail)) return failed(RebuildStatus::kDeltaDamaged, *detail);
  {
    QvkWriter writer(out.get());
    for (uint32_t i = 0; i < header.entry_count; ++i) {
      if (!ReadEntryHead(again, &head, detail)) return failed(RebuildStatus::kDeltaDamaged, *detail);
      QvkEntryPtr old;
      // The archive name is checked again and the old entry is reopened, so that the window reads
      // it from its start.
      if (head.kind == kDifference && (!DeltaArchiveNameAllowed(head.archive, header.from, request.base) ||
                                       !archives.Open(head.archive, head.old_entry, &old))) {
        return failed(RebuildStatus::kOldCopyMissing,
                      head.archive + " \"" + Utf16ToUtf8(head.old_entry) + "\" is missing");
      }
      EntrySource source(again, head, old.get(), dctx.get(), request.stopped);
      const int64_t before = writer.position();
      const bool stored = writer.AddEntryFrom(head.name, &source);
      // Checked before stored, so that a decoding failure or a stop is reported as such rather
      // than as a write failure.
      if (source.failed()) {
        if (stopped()) return failed(RebuildStatus::kStopped, "stopped");
        return failed(RebuildStatus::kDeltaDamaged, "entry \"" + Utf16ToUtf8(head.name) + "\" does not decode");
      }
      if (!stored) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
      // A second check that the entry's written bytes equal the size its head declared.
      if (static_cast<uint64_t>(writer.position() - before) != head.size) {
        return failed(RebuildStatus::kDeltaDamaged, "entry \"" + Utf16ToUtf8(head.name) + "\" decodes to another size");
      }
    }
    if (!writer.Finish()) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
  }
  const uint64_t size = static_cast<uint64_t>(out->Size());
  Sha256Digest digest;
  const bool hashed = out->Final(&digest);
  if (!out->Close()) return failed(RebuildStatus::kWriteFailed, "the package cannot be written");
  // The last check: the rebuilt file must match the published size and SHA-256, or it is removed.
  if (!hashed || size != request.package_size || digest != request.package_sha256) {
    return failed(RebuildStatus::kWrongPackage, "the rebuilt package is " + std::to_string(size) + " bytes, SHA-256 " +
                                                    (hashed ? Sha256Hex(digest) : "-") + ", not the published one");
  }
  return RebuildStatus::kRebuilt;
}

}  // namespace

RebuildStatus RebuildPackage(const RebuildRequest& request, std::string* detail) {
  // Only std::bad_alloc is caught here; any other exception propagates to the caller.
  try {
    return Rebuild(request, detail);
  } catch (const std::bad_alloc&) {
    // A 32-bit program may not find the memory: the whole package still comes.
    std::error_code ec;
    fs::remove(request.out, ec);
    *detail = "not enough memory to rebuild";
    return RebuildStatus::kWriteFailed;
  }
}
