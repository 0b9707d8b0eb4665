// A tiny Windows program image for tests: headers and one resource section
// that holds only a version resource, laid out at the fixed offsets below so
// that a test can damage one field. Windows would not run it; the version
// reader reads it as it reads a real program. Test code only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace program_image {

// Where the pieces lie in the file.
constexpr size_t kPeHeader = 0x40;                       // "PE\0\0", then the file header
constexpr size_t kSectionCount = kPeHeader + 6;          // 16 bits
constexpr size_t kOptionalHeader = kPeHeader + 24;       // its magic first
constexpr size_t kOptionalHeaderSize = 240;              // PE32+: 112 + 16 directories of 8 bytes
constexpr size_t kSectionTable = kOptionalHeader + kOptionalHeaderSize;
constexpr size_t kResources = 0x200;                     // the resource section's data
constexpr uint32_t kResourcesRva = 0x1000;
// In the resource section: the type, name and language directories (one
// entry each), the data entry, and the version resource itself.
constexpr size_t kTypeDirectory = kResources;
constexpr size_t kNameDirectory = kResources + 0x18;
constexpr size_t kLanguageDirectory = kResources + 0x30;
constexpr size_t kDataEntry = kResources + 0x48;
constexpr size_t kVersionInfo = kResources + 0x58;
constexpr size_t kFixedFileInfo = kVersionInfo + 40;     // its signature first
constexpr size_t kVersionInfoBytes = 92;
constexpr size_t kImageBytes = kResources + 0x200;

inline void Put16(std::string* image, size_t at, uint32_t value) {
  (*image)[at] = static_cast<char>(value & 0xFF);
  (*image)[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

inline void Put32(std::string* image, size_t at, uint32_t value) {
  Put16(image, at, value & 0xFFFF);
  Put16(image, at + 2, value >> 16);
}

// The optional header of a 64-bit program (PE32+) unless `pe32`; the
// directory table moves with the kind, as in real programs.
inline std::string ProgramImage(std::array<uint16_t, 4> version, bool pe32 = false) {
  std::string image(kImageBytes, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 0x3C, kPeHeader);
  image.replace(kPeHeader, 4, std::string("PE\0\0", 4));
  Put16(&image, kPeHeader + 4, pe32 ? 0x14C : 0x8664);  // machine
  Put16(&image, kSectionCount, 1);
  Put16(&image, kPeHeader + 20, kOptionalHeaderSize);
  Put16(&image, kOptionalHeader, pe32 ? 0x10B : 0x20B);
  const size_t directories = kOptionalHeader + (pe32 ? 96 : 112);
  Put32(&image, directories - 4, 16);
  Put32(&image, directories + 16, kResourcesRva);  // the resource table
  Put32(&image, directories + 20, 0x58 + kVersionInfoBytes);

  image.replace(kSectionTable, 6, ".rsrc\0", 6);
  Put32(&image, kSectionTable + 8, 0x200);   // virtual size
  Put32(&image, kSectionTable + 12, kResourcesRva);
  Put32(&image, kSectionTable + 16, 0x200);  // raw size
  Put32(&image, kSectionTable + 20, kResources);

  // Each directory: 16 bytes of header with one ID entry, then the entry.
  const auto directory = [&](size_t at, uint32_t id, uint32_t target) {
    Put16(&image, at + 14, 1);
    Put32(&image, at + 16, id);
    Put32(&image, at + 20, target);
  };
  directory(kTypeDirectory, 16, 0x80000000u | (kNameDirectory - kResources));
  directory(kNameDirectory, 1, 0x80000000u | (kLanguageDirectory - kResources));
  directory(kLanguageDirectory, 0x409, kDataEntry - kResources);
  Put32(&image, kDataEntry, kResourcesRva + (kVersionInfo - kResources));
  Put32(&image, kDataEntry + 4, kVersionInfoBytes);

  Put16(&image, kVersionInfo, kVersionInfoBytes);
  Put16(&image, kVersionInfo + 2, 52);
  const std::u16string key = u"VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) Put16(&image, kVersionInfo + 6 + 2 * i, key[i]);
  Put32(&image, kFixedFileInfo, 0xFEEF04BD);
  Put32(&image, kFixedFileInfo + 4, 0x10000);
  Put32(&image, kFixedFileInfo + 8, uint32_t{version[0]} << 16 | version[1]);
  Put32(&image, kFixedFileInfo + 12, uint32_t{version[2]} << 16 | version[3]);
  return image;
}

}  // namespace program_image
