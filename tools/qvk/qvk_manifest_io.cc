/*
 * Opens the patch packages of one folder by version, for the manifest checks. An archive is opened
 * at the first request for its version, and the result is kept, failures included. Find reports
 * whether a package holds an entry, naming the entry in the shelf's code page. Also reads a
 * package's version from its file name and parses a code page option.
 */
#include "qvk/qvk_manifest_io.h"

#include "base/file_names.h"
#include "qvk/qvk_platform.h"
#include "update/package_check.h"

namespace fs = std::filesystem;

fs::path PackageShelf::PathOf(VersionNumber version) const {
  const std::string path = PatchPackagePath(version);  // "System/Verpatch%05d.qvk"
  // Keeps only the part after the first '/', so "System/Verpatch00123.qvk" becomes
  // dir_/Verpatch00123.qvk. With no '/', npos + 1 wraps to 0 and the whole path is kept.
  return dir_ / path.substr(path.find('/') + 1);
}

QvkArchive* PackageShelf::Get(VersionNumber version) {
  auto found = open_.find(version);
  if (found != open_.end()) return found->second.get();
  QvkArchivePtr archive(QvkOpen(PathOf(version).u16string().c_str()));
  QvkArchive* result = archive.get();
  // A failed open is stored too, as null, so a missing package is not reopened on each lookup.
  open_[version] = std::move(archive);
  return result;
}

EntryPresence PackageShelf::Find(VersionNumber version, const std::string& entry_name) {
  QvkArchive* archive = Get(version);
  if (!archive) return EntryPresence::kPackageMissing;
  std::u16string wide;
  // An entry name that does not decode in the code page is reported as missing from the package,
  // not as a missing package.
  if (!DecodeCodePage(entry_name, code_page_, &wide)) return EntryPresence::kMissing;
  const QvkEntryPtr entry(QvkOpenEntry(archive, wide.c_str()));
  return entry ? EntryPresence::kPresent : EntryPresence::kMissing;
}

std::optional<VersionNumber> PackageVersionOfPath(const fs::path& path) {
  return PatchPackageNumber(path.filename().u16string());
}

unsigned ParseCodePage(const std::u16string& text) {
  // Accepts 1 to 5 ASCII digits, so the value is at most 99999 and cannot overflow. Any other text
  // gives 0, and callers treat 0 as invalid.
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value;
}
