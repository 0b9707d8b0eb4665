/*
 * Compares patch packages with the files actually present. ListedPackages turns a directory
 * listing into a case-insensitive lookup, which JudgeCurrentPackage and JudgeManifestPackages use
 * to report versions above base whose package is absent, as a capped, comma-joined list with a
 * rewind text. StalePackages works the other way: it parses package file names back into version
 * numbers and picks those that are no longer wanted.
 */
#include "update/package_check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "base/file_names.h"
#include "base/text.h"

namespace {

// Only whole entries are appended: a name that would push missing_text past kMissingTextMax is
// dropped, while a later, shorter one may still fit, so the list can skip names.
void AppendMissing(PackageCheckResult& result, const std::string& dotted) {
  std::string piece = result.missing_text.empty() ? dotted : ", " + dotted;
  if (result.missing_text.size() + piece.size() <= kMissingTextMax) result.missing_text += piece;
}

}  // namespace

PackageExists ListedPackages(const std::vector<std::u16string>& file_names) {
  // The set is shared so the returned function stays valid after file_names is gone. Names are
  // lower-cased once here and each query lower-cases its own name, so matching ignores ASCII case.
  auto folded = std::make_shared<std::unordered_set<std::u16string>>();
  for (const std::u16string& name : file_names) folded->insert(AsciiLower(name));
  return [folded](VersionNumber v) {
    const std::string path = PatchPackagePath(v);
    // Only the last path component is compared. When there is no slash, rfind gives npos and npos
    // + 1 wraps to 0, so the whole path is used.
    const std::string name = path.substr(path.rfind('/') + 1);
    return folded->count(AsciiLower(std::u16string(name.begin(), name.end()))) != 0;
  };
}

PackageCheckResult JudgeCurrentPackage(VersionNumber current, VersionNumber base,
                                       const PackageExists& exists) {
  PackageCheckResult result;
  // Versions at or below base need no package, and a version that SplitVersion rejects is not
  // reported either.
  if (current <= base) return result;
  if (exists(current)) return result;
  std::optional<VersionParts> parts = SplitVersion(current);
  if (!parts) return result;
  result.missing = true;
  AppendMissing(result, DottedForm(*parts));
  result.rewind = RewindText(current, true);
  return result;
}

PackageCheckResult JudgeManifestPackages(const std::vector<VersionNumber>& versions,
                                         VersionNumber base, const PackageExists& exists) {
  PackageCheckResult result;
  for (VersionNumber v : versions) {
    if (v <= base || exists(v)) continue;
    std::optional<VersionParts> parts = SplitVersion(v);
    if (!parts) continue;
    // rewind comes only from the first missing version in manifest order; later ones just extend
    // the list.
    if (!result.missing) result.rewind = RewindText(v, false);
    AppendMissing(result, DottedForm(*parts));
    result.missing = true;
  }
  return result;
}

std::optional<VersionNumber> PatchPackageNumber(std::u16string_view file_name) {
  static constexpr std::u16string_view kPrefix = u"Verpatch";
  if (file_name.find(u".qvk") == std::u16string_view::npos) return std::nullopt;
  if (file_name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  size_t i = kPrefix.size();
  // At least one digit must follow the prefix: "Verpatch12.qvk" gives 12, but "Verpatch.qvk" gives
  // nullopt. The .qvk test matches anywhere in the name.
  if (i >= file_name.size() || file_name[i] < u'0' || file_name[i] > u'9') return std::nullopt;
  uint64_t n = 0;
  for (; i < file_name.size() && file_name[i] >= u'0' && file_name[i] <= u'9'; ++i) {
    // Clamping at every step keeps n from overflowing on long digit runs: any number above
    // UINT32_MAX reads as UINT32_MAX.
    n = std::min<uint64_t>(n * 10 + (file_name[i] - u'0'), UINT32_MAX);
  }
  return static_cast<VersionNumber>(n);
}

bool IsStalePackage(VersionNumber n, const std::vector<VersionNumber>& versions,
                    VersionNumber base, VersionNumber current) {
  // The order matters. A version at or below base is stale even if the manifest lists it;
  // otherwise a listed version is kept, and an unlisted one is stale only below current. For
  // example, with base 5 and current 9, an unlisted 7 is stale and an unlisted 12 is kept.
  if (n <= base) return true;
  if (std::find(versions.begin(), versions.end(), n) != versions.end()) return false;
  return n < current;
}

std::vector<std::u16string> StalePackages(const std::vector<std::u16string>& file_names,
                                          const std::vector<VersionNumber>& versions,
                                          VersionNumber base, VersionNumber current) {
  std::vector<std::u16string> stale;
  for (const std::u16string& name : file_names) {
    std::optional<VersionNumber> n = PatchPackageNumber(name);
    if (n && IsStalePackage(*n, versions, base, current)) stale.push_back(name);
  }
  return stale;
}
