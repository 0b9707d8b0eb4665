// The file version of a Windows program: the four 16-bit numbers a.b.c.d of
// its version resource (VERSIONINFO FILEVERSION a,b,c,d, held in the
// resource's fixed file info). Read from the program's bytes without
// Windows, so that qvk records it on Linux and the download program's plan,
// tested natively, compares it. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ProgramVersion {
  std::array<uint16_t, 4> parts = {};  // a, b, c, d

  // Part by part, the first the most significant.
  friend bool operator<(const ProgramVersion& x, const ProgramVersion& y) { return x.parts < y.parts; }
  friend bool operator==(const ProgramVersion& x, const ProgramVersion& y) { return x.parts == y.parts; }
  friend bool operator!=(const ProgramVersion& x, const ProgramVersion& y) { return x.parts != y.parts; }
};

// "a.b.c.d" in decimal.
std::string ProgramVersionText(const ProgramVersion& version);
// Reads exactly what ProgramVersionText writes: four decimal parts of 0 to
// 65535 without leading zeros, separated by dots. False on anything else.
bool ParseProgramVersionText(std::string_view text, ProgramVersion* version);

// Copies `size` bytes at `offset` of a program into `out`; false when the
// program does not hold them all.
using ProgramBytes = std::function<bool(uint64_t offset, size_t size, unsigned char* out)>;

// The file version in the version resource of the PE image (32- or 64-bit)
// that `read` gives. Reads only headers, the resource directory's path to
// the version resource and its first 92 bytes, each piece bounds-checked.
// nullopt when there is none or the image is damaged; `error` (if not null)
// then says what is missing.
std::optional<ProgramVersion> ReadProgramVersion(const ProgramBytes& read, std::string* error = nullptr);
// The same over an image in memory.
std::optional<ProgramVersion> ReadProgramVersion(std::string_view image, std::string* error = nullptr);
// The same over a file, read piece by piece; a file that cannot be opened
// has none.
std::optional<ProgramVersion> ReadProgramVersionOfFile(const std::filesystem::path& file,
                                                       std::string* error = nullptr);
