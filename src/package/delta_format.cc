/*
 * Reads and writes the fixed fields of a delta package. The Put helpers append little-endian
 * numbers, and each *Bytes writer emits fields in the order its Read counterpart takes them.
 * DeltaFieldReader tracks its own position against the file size taken at construction, so every
 * read first checks what is left. A reader takes the header first, then for each entry its head
 * and then either SkipDeltaPayload or one ReadDeltaFrame per frame.
 */
#include "package/delta_format.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace {

// Longest archive name a difference entry may give, in bytes; entry names are read up to 32767
// UTF-16 units.
constexpr size_t kMaxArchiveName = 64;
constexpr size_t kMaxNameUnits = 32767;

// Low byte first: PutU16 of 0x1234 appends 0x34 then 0x12.
void PutU16(std::string* s, uint16_t v) {
  for (int i = 0; i < 2; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
// A u16 unit count, then each unit as a u16, as DeltaFieldReader::Name reads it.
void PutName(std::string* s, const std::u16string& name) {
  PutU16(s, static_cast<uint16_t>(name.size()));
  for (char16_t c : name) PutU16(s, c);
}
void PutDigest(std::string* s, const Sha256Digest& digest) {
  s->append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

// A negative size from the file is taken as 0, so every read then fails.
DeltaFieldReader::DeltaFieldReader(QvkFile* file) : file_(file), size_(std::max<int64_t>(file->Size(), 0)) {}

bool DeltaFieldReader::Bytes(void* out, size_t n) {
  // Checked against the stored size before reading, so a read never passes the end; position_
  // moves only after a full read.
  if (n > left()) return false;
  if (file_->Read(out, n) != n) return false;
  position_ += n;
  return true;
}

bool DeltaFieldReader::Name(std::u16string* name, size_t max_units) {
  uint16_t units = 0;
  // An empty name is refused; on a failure later in the loop `name` keeps the units read so far.
  if (!Number(&units) || units == 0 || units > max_units) return false;
  name->resize(units);
  for (char16_t& c : *name) {
    uint16_t u = 0;
    if (!Number(&u)) return false;
    c = static_cast<char16_t>(u);
  }
  return true;
}

bool DeltaFieldReader::Skip(uint64_t n) {
  if (n > left()) return false;
  position_ += n;
  // Seeks to the absolute offset, keeping the file's position in step with position_.
  return file_->Seek(static_cast<int64_t>(position_));
}

bool ReadDeltaHeader(DeltaFieldReader& r, DeltaHeader* h, std::string* error) {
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
  // Fields in the order DeltaHeaderBytes writes them; the digest is read as raw bytes.
  if (!r.Number(&h->version) || !r.Number(&h->from) || !r.Number(&h->package_size) ||
      !r.Bytes(h->package_sha256.data(), h->package_sha256.size()) || !r.Number(&h->entry_count)) {
    *error = "the delta's header is cut short";
    return false;
  }
  return true;
}

bool ReadDeltaHeader(const std::filesystem::path& path, DeltaHeader* header, std::string* error) {
  std::unique_ptr<QvkFile> file = QvkDefaultFileSystem().OpenForRead(path.u16string().c_str());
  if (!file) {
    *error = "cannot be read";
    return false;
  }
  DeltaFieldReader r(file.get());
  return ReadDeltaHeader(r, header, error);
}

bool ReadDeltaEntryHead(DeltaFieldReader& r, DeltaEntryHead* h, std::string* error) {
  *h = DeltaEntryHead();
  const auto bad = [&](const char* what) {
    *error = std::string("entry \"") + Utf16ToUtf8(h->name) + "\": " + what;
    return false;
  };
  uint8_t kind = 0;
  if (!r.Number(&kind) || !r.Name(&h->name, kMaxNameUnits) || !r.Number(&h->size)) {
    *error = "an entry's head is cut short";
    return false;
  }
  // The kind is checked only after the name is read, so this error can name the entry.
  if (kind > static_cast<uint8_t>(DeltaEntryKind::kCompressed)) return bad("unknown kind");
  h->kind = static_cast<DeltaEntryKind>(kind);
  if (h->size > kMaxDeltaEntrySize) return bad("larger than an archive can hold");
  if (h->kind == DeltaEntryKind::kDifference) {
    uint16_t n = 0;
    // Archive names are 1 to 64 bytes, and the buffer is sized only after that check.
    if (!r.Number(&n) || n == 0 || n > kMaxArchiveName) return bad("archive name cut short or too long");
    h->archive.resize(n);
    if (!r.Bytes(h->archive.data(), n) || !r.Name(&h->old_entry, kMaxNameUnits) || !r.Number(&h->old_size) ||
        !r.Bytes(h->old_sha256.data(), h->old_sha256.size()) || !r.Number(&h->chunk) || !r.Number(&h->margin)) {
      return bad("old copy cut short");
    }
    // The margin bound keeps a reader's window, a chunk plus two margins, bounded.
    if (h->old_size > kMaxDeltaEntrySize || h->margin > kMaxDeltaMargin) return bad("old copy out of range");
  } else if (h->kind == DeltaEntryKind::kCompressed) {
    if (!r.Number(&h->chunk)) return bad("cut short");
  }
  // Frames need a chunk of 4096 to 8 MiB and a nonzero size, so frame_count is at least 1; 100000
  // bytes in 4096-byte chunks make 25 frames.
  if (h->kind != DeltaEntryKind::kWhole && (h->chunk < kMinDeltaChunk || h->chunk > kMaxDeltaChunk || h->size == 0)) {
    return bad("chunk size out of range");
  }
  return true;
}

bool SkipDeltaPayload(DeltaFieldReader& r, const DeltaEntryHead& h) {
  // A whole entry's bytes follow directly; otherwise frame_count length-prefixed frames, each
  // skipped by its length.
  if (h.kind == DeltaEntryKind::kWhole) return r.Skip(h.size);
  for (uint64_t k = 0; k < h.frame_count(); ++k) {
    uint32_t length = 0;
    if (!r.Number(&length) || !r.Skip(length)) return false;
  }
  return true;
}

bool ReadDeltaFrame(DeltaFieldReader& r, uint32_t chunk, std::vector<uint8_t>* frame) {
  uint32_t length = 0;
  // A frame is never longer than zstd's bound for one chunk, so the buffer stays bounded whatever
  // the length field says.
  if (!r.Number(&length) || length > ZSTD_compressBound(chunk)) return false;
  frame->resize(length);
  return r.Bytes(frame->data(), length);
}

std::string DeltaHeaderBytes(const DeltaHeader& header) {
  std::string bytes(kDeltaMagic, sizeof kDeltaMagic);
  PutU32(&bytes, kDeltaFormat);
  PutU32(&bytes, header.version);
  PutU32(&bytes, header.from);
  PutU64(&bytes, header.package_size);
  PutDigest(&bytes, header.package_sha256);
  PutU32(&bytes, header.entry_count);
  return bytes;
}

std::string DeltaEntryHeadBytes(const DeltaEntryHead& head) {
  std::string bytes;
  bytes.push_back(static_cast<char>(head.kind));
  PutName(&bytes, head.name);
  PutU64(&bytes, head.size);
  // Only the kind's own fields follow, mirroring ReadDeltaEntryHead.
  if (head.kind == DeltaEntryKind::kDifference) {
    PutU16(&bytes, static_cast<uint16_t>(head.archive.size()));
    bytes += head.archive;
    PutName(&bytes, head.old_entry);
    PutU64(&bytes, head.old_size);
    PutDigest(&bytes, head.old_sha256);
    PutU32(&bytes, head.chunk);
    PutU32(&bytes, head.margin);
  } else if (head.kind == DeltaEntryKind::kCompressed) {
    PutU32(&bytes, head.chunk);
  }
  return bytes;
}

void AppendDeltaFrame(std::string* frames, const void* frame, uint32_t length) {
  PutU32(frames, length);
  frames->append(static_cast<const char*>(frame), length);
}
