/*
 * Reads a program's file version from its bytes through a ProgramBytes callback, with no Windows
 * calls. ReadProgramVersion walks from the DOS header to the PE header, the optional header's
 * resource entry and the section table; an ImageReader then maps virtual addresses to file offsets
 * for FindEntry's three levels of the resource tree and for the VS_VERSIONINFO head. Every read is
 * bounds-checked by the callback or the reader, and each failure returns a reason. Two wrappers
 * supply the callback over memory or over a file; a text form and its strict parser complete the
 * file.
 */
#include "base/program_version.h"

#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace {

// The resource type ID of version resources.
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// Set in an entry's offset when it points to a subdirectory rather than a data entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000;
// The PE format allows 96 sections; a resource directory of a real program
// has a few dozen entries.
constexpr size_t kMaxSections = 96;
constexpr size_t kMaxDirectoryEntries = 4096;
// Where the directory table starts in the optional header, by its magic.
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kPe32Directories = 96;
constexpr size_t kPe32PlusDirectories = 112;
constexpr size_t kResourceDirectory = 2;
// VS_VERSIONINFO: three 16-bit fields, the key L"VS_VERSION_INFO" with its
// terminator, padding to 32 bits, then the 52 bytes of VS_FIXEDFILEINFO.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
// Six bytes of fields plus the key's 16 UTF-16 units, 32 bytes, end at 38, padded to 40; 40 + 52 =
// 92 bytes are read in all.
constexpr size_t kFixedInfoAt = 40;
constexpr size_t kFixedInfoBytes = 52;
constexpr size_t kVersionHead = kFixedInfoAt + kFixedInfoBytes;

// Little-endian, byte by byte, so the result does not depend on the host's byte order or
// alignment.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The three fields taken from each 40-byte section header, at bytes 12, 16 and 20.
struct Section {
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

// Reads the image's pieces by their virtual addresses (RVAs): each must lie
// in one section's data in the file.
class ImageReader {
 public:
  ImageReader(const ProgramBytes& read, std::vector<Section> sections)
      : read_(read), sections_(std::move(sections)) {}

  // The first section whose raw data covers the whole range answers; bytes that lie only in a
  // section's virtual size cannot be read.
  bool ReadRva(uint64_t rva, size_t size, unsigned char* out) const {
    for (const Section& s : sections_) {
      if (rva < s.virtual_address) continue;
      const uint64_t into = rva - s.virtual_address;
      if (into + size > s.raw_size) continue;
      // The offset is widened to 64 bits before adding, so a large raw offset plus `into` cannot
      // wrap.
      return read_(uint64_t{s.raw_offset} + into, size, out);
    }
    return false;
  }

 private:
  // Held by reference: the ProgramBytes must outlive this reader, as it does inside
  // ReadProgramVersion.
  const ProgramBytes& read_;
  std::vector<Section> sections_;
};

// One level of the resource tree: the offset (from the tree's start) of the
// entry's subdirectory or data entry. At the type level the entry of
// `wanted_id`, below it the first entry, as the version resource has one
// name and one language.
bool FindEntry(const ImageReader& image, uint32_t tree, uint32_t directory, std::optional<uint32_t> wanted_id,
               bool want_subdirectory, uint32_t* found, std::string* why) {
  // The 16-byte directory head: the count of named entries at byte 12, of ID entries at byte 14.
  unsigned char head[16];
  if (!image.ReadRva(uint64_t{tree} + directory, sizeof head, head)) {
    *why = "a resource directory lies outside the file";
    return false;
  }
  const size_t named = U16(head + 12);
  const size_t count = named + U16(head + 14);
  // A zero count leaves nothing to descend into; a forged 65535 at the type level exceeds the 4096
  // cap and is refused before any allocation.
  if (count == 0 || count > kMaxDirectoryEntries) {
    *why = "a resource directory with " + std::to_string(count) + " entries";
    return false;
  }
  // Each entry is 8 bytes: its name or ID, then its offset.
  std::vector<unsigned char> entries(count * 8);
  if (!image.ReadRva(uint64_t{tree} + directory + sizeof head, entries.size(), entries.data())) {
    *why = "a resource directory's entries lie outside the file";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t name = U32(&entries[i * 8]);
    const uint32_t offset = U32(&entries[i * 8 + 4]);
    // Named entries come first in the table, so i < named skips them when an ID is wanted; with no
    // ID the first entry of either kind answers.
    if (wanted_id && (i < named || name != *wanted_id)) continue;
    if (((offset & kSubdirectoryBit) != 0) != want_subdirectory) {
      *why = want_subdirectory ? "a resource entry without its subdirectory" : "a resource tree deeper than three levels";
      return false;
    }
    *found = offset & ~kSubdirectoryBit;
    return true;
  }
  *why = "no version resource";
  return false;
}

}  // namespace

std::string ProgramVersionText(const ProgramVersion& version) {
  return std::to_string(version.parts[0]) + "." + std::to_string(version.parts[1]) + "." +
         std::to_string(version.parts[2]) + "." + std::to_string(version.parts[3]);
}

bool ParseProgramVersionText(std::string_view text, ProgramVersion* version) {
  ProgramVersion v;
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const size_t start = at;
    uint32_t part = 0;
    // At most five digits are taken per part, so "100000.0.0.0" stops after five and fails on the
    // sixth digit where a dot must be.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
      part = part * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    // "65536" fails the range, "01" the leading-zero rule, and "1..0.1" the empty part.
    if (digits == 0 || part > 0xFFFF || (digits > 1 && text[start] == '0')) return false;
    v.parts[i] = static_cast<uint16_t>(part);
  }
  // Anything after the fourth part, such as a trailing space or ".0", is refused.
  if (at != text.size()) return false;
  *version = v;
  return true;
}

std::optional<ProgramVersion> ReadProgramVersion(const ProgramBytes& read, std::string* error) {
  std::string why;
  const auto fail = [&](std::string what) -> std::optional<ProgramVersion> {
    if (error) *error = std::move(what);
    return std::nullopt;
  };
  unsigned char dos[64];
  if (!read(0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z') return fail("not a Windows program (no MZ header)");
  // The offset of the PE header, stored at byte 0x3C of the DOS header.
  const uint64_t nt = U32(dos + 0x3C);
  // The signature and the file header.
  unsigned char head[24];
  // Four signature bytes, then the 20-byte file header with the section count at byte 6 and the
  // optional header's size at byte 20.
  if (!read(nt, sizeof head, head) || std::memcmp(head, "PE\0\0", 4) != 0) {
    return fail("not a Windows program (no PE header)");
  }
  const size_t section_count = U16(head + 6);
  const size_t optional_size = U16(head + 20);
  if (section_count > kMaxSections) return fail("more than 96 sections");
  const uint64_t optional_at = nt + sizeof head;
  unsigned char magic[2];
  if (optional_size < sizeof magic || !read(optional_at, sizeof magic, magic)) {
    return fail("no optional header");
  }
  size_t directories = 0;
  if (U16(magic) == kPe32Magic) directories = kPe32Directories;
  else if (U16(magic) == kPe32PlusMagic) directories = kPe32PlusDirectories;
  else return fail("an optional header of unknown kind");
  // NumberOfRvaAndSizes just before the table, then the resource entry.
  unsigned char table[4 + 8 * (kResourceDirectory + 1)];
  // For a 64-bit header the resource entry ends at byte 112 + 24 = 136, so the optional header
  // must be that long; the read starts 4 bytes before the table at NumberOfRvaAndSizes, which must
  // exceed 2 to include the resource entry.
  if (optional_size < directories + 8 * (kResourceDirectory + 1) ||
      !read(optional_at + directories - 4, sizeof table, table) || U32(table) <= kResourceDirectory) {
    return fail("no resource table");
  }
  // The resource entry's virtual address: 4 bytes past the count, then 8 bytes for each of the two
  // earlier directories.
  const uint32_t tree = U32(table + 4 + 8 * kResourceDirectory);
  if (tree == 0) return fail("no resources");

  // The section table follows the optional header at its declared size, 40 bytes a section.
  std::vector<unsigned char> raw(section_count * 40);
  // With no sections nothing is read, and every later ReadRva fails as lying outside the file.
  if (!raw.empty() && !read(optional_at + optional_size, raw.size(), raw.data())) {
    return fail("the section table lies outside the file");
  }
  std::vector<Section> sections(section_count);
  for (size_t i = 0; i < section_count; ++i) {
    sections[i].virtual_address = U32(&raw[i * 40 + 12]);
    sections[i].raw_size = U32(&raw[i * 40 + 16]);
    sections[i].raw_offset = U32(&raw[i * 40 + 20]);
  }
  const ImageReader image(read, std::move(sections));

  // Type, name, language: three levels down to the data entry.
  uint32_t names = 0, languages = 0, data_entry = 0;
  // Each level returns an offset from the tree's start to the next: the name directory, then the
  // language directory, then the data entry.
  if (!FindEntry(image, tree, 0, kRtVersion, true, &names, &why) ||
      !FindEntry(image, tree, names, std::nullopt, true, &languages, &why) ||
      !FindEntry(image, tree, languages, std::nullopt, false, &data_entry, &why)) {
    return fail(why);
  }
  unsigned char entry[16];
  // The 16-byte data entry; its first field is a virtual address of the data itself, not an offset
  // within the tree.
  if (!image.ReadRva(uint64_t{tree} + data_entry, sizeof entry, entry)) {
    return fail("the version resource's entry lies outside the file");
  }
  const uint32_t data_rva = U32(entry);
  const uint32_t data_size = U32(entry + 4);
  unsigned char info[kVersionHead];
  // Only the first 92 bytes are read, so the declared size must cover at least those.
  if (data_size < kVersionHead || !image.ReadRva(data_rva, sizeof info, info)) {
    return fail("the version resource is cut short");
  }
  // sizeof kVersionKey / 2 is 16 units, so the terminator is compared as well.
  for (size_t i = 0; i < sizeof kVersionKey / 2; ++i) {
    if (U16(info + 6 + 2 * i) != kVersionKey[i]) return fail("the version resource is not VS_VERSION_INFO");
  }
  const unsigned char* fixed = info + kFixedInfoAt;
  // The total length at byte 0 must cover the head, the value length at byte 2 the whole fixed
  // info, and its signature must match.
  if (U16(info) < kVersionHead || U16(info + 2) < kFixedInfoBytes || U32(fixed) != kFixedFileInfoSignature) {
    return fail("the version resource holds no fixed file info");
  }
  const uint32_t ms = U32(fixed + 8);
  const uint32_t ls = U32(fixed + 12);
  ProgramVersion version;
  // Each 32-bit field holds two parts, high half first: ms 0x00010002 gives parts 1 and 2.
  version.parts = {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                   static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
  return version;
}

std::optional<ProgramVersion> ReadProgramVersion(std::string_view image, std::string* error) {
  return ReadProgramVersion(
      [image](uint64_t offset, size_t size, unsigned char* out) {
        // Written as a subtraction after checking `offset`, so a huge offset plus size cannot wrap
        // past the check.
        if (offset > image.size() || size > image.size() - offset) return false;
        std::memcpy(out, image.data() + offset, size);
        return true;
      },
      error);
}

std::optional<ProgramVersion> ReadProgramVersionOfFile(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot be opened";
    return std::nullopt;
  }
  return ReadProgramVersion(
      [&in](uint64_t offset, size_t size, unsigned char* out) {
        // A previous short read leaves the stream failed; clearing first lets every read seek from
        // scratch.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        // A read cut short by the end of file reports false rather than partial bytes.
        return in && static_cast<size_t>(in.gcount()) == size;
      },
      error);
}
