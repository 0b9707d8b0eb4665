/*
 * Builds every file name from PackageFileName and BeforeExtension, so the writers agree with each
 * other. The two recognisers check a name by writing the name it should be and comparing, not by
 * parsing its parts loosely.
 */
#include "base/file_names.h"

#include <cstdint>

namespace {

// "launcher" + tail + ".exe": `tail` put before the extension, if any.
std::string BeforeExtension(const std::string& name, const std::string& tail) {
  // The last dot decides: "launcher.exe" with ".old" gives "launcher.old.exe"; with no dot,
  // substr(0, npos) keeps the whole name, so "noext" gives "noext.old".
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
  // Sixteen hex digits are the first eight bytes of the digest.
  return BeforeExtension(installed_name, "-" + Sha256Hex(sha256).substr(0, 16));
}

bool IsPackageDownloadName(const std::string& name) {
  const std::string prefix = "Verpatch";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t end = prefix.size();
  while (end < name.size() && end - prefix.size() < 10 && name[end] >= '0' && name[end] <= '9') ++end;
  const std::string digits = name.substr(prefix.size(), end - prefix.size());
  if (digits.size() < 5) return false;
  // Ten decimal digits at most fit easily in unsigned long long; values beyond INT32_MAX are
  // refused before the cast to VersionNumber.
  const unsigned long long v = std::stoull(digits);
  if (v > INT32_MAX) return false;
  const VersionNumber version = static_cast<VersionNumber>(v);
  // Writing the name back rejects what the digit scan let through: "Verpatch010002.qvk" reads as
  // 10002, which writes as "Verpatch10002.qvk", and ".bak" tails or capitals never match.
  return name == PackageFileName(version) || name == DeltaFileName(version) || name == RebuiltPackageName(version);
}

bool IsServedProgramName(const std::string& name, const std::string& installed_name) {
  // The served name's shape, '#' where a lowercase hex digit of the hash stands.
  const std::string shape = BeforeExtension(installed_name, "-" + std::string(16, '#'));
  // Equal lengths first, so every index below lies inside `name`.
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (shape[i] == '#' ? !hex : c != shape[i]) return false;
  }
  return true;
}
