// The installed launcher.exe and downloader.exe are whatever lies in the
// installation: their version resources are hostile bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/program_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<ProgramVersion> version = ReadProgramVersion(image, &error);
  if (!version) {
    if (error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  // What was read writes a text that reads back to the same version.
  ProgramVersion again;
  if (!ParseProgramVersionText(ProgramVersionText(*version), &again) || again != *version) std::abort();
  return 0;
}
