#include "base/file_names.h"

namespace {

// "launcher" + tail + ".exe": `tail` put before the extension, if any.
std::string BeforeExtension(const std::string& name, const std::string& tail) {
  const size_t dot = name.rfind('.');
  return name.substr(0, dot) + tail + (dot == std::string::npos ? "" : name.substr(dot));
}

}  // namespace

std::string PackageFileName(VersionNumber v) { return "Verpatch" + FiveDigitForm(v) + ".qvk"; }

std::string PatchPackagePath(VersionNumber v) { return "System/" + PackageFileName(v); }

std::string DeltaFileName(VersionNumber v) { return PackageFileName(v) + "d"; }

std::string RebuiltPackageName(VersionNumber v) { return PackageFileName(v) + ".rebuilt"; }

std::string OldProgramName(const std::string& installed_name) { return BeforeExtension(installed_name, ".old"); }

std::string ServedProgramName(const std::string& installed_name, const Sha256Digest& sha256) {
  return BeforeExtension(installed_name, "-" + Sha256Hex(sha256).substr(0, 16));
}
