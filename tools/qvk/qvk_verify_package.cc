/*
 * Checks one package in two passes: QvkVerify over the raw file for structural problems, then the
 * archive reader, whose live record count and PatchList.txt feed CheckManifest. Manifest entries
 * are resolved through a PackageShelf holding this archive under the version parsed from its path,
 * plus packages in package_dir when given. Problems from both passes collect in one list, and a
 * reader failure adds its own problem only when the structural pass found none.
 */
#include "qvk/qvk_verify_package.h"

#include <algorithm>

#include "package/manifest_check.h"
#include "package/qvk_verify.h"
#include "qvk/qvk_common.h"
#include "qvk/qvk_manifest_io.h"
#include "qvk/qvk_platform.h"

namespace fs = std::filesystem;

VerifyResult VerifyPackageFile(const std::u16string& archive_path, const fs::path* package_dir,
                               std::optional<VersionNumber> base, unsigned code_page) {
  VerifyResult result;
  std::vector<std::string>& problems = result.problems;
  std::unique_ptr<QvkFile> file = QvkDefaultFileSystem().OpenForRead(archive_path.c_str());
  if (!file) return result;
  result.opened = true;
  problems = QvkVerify(file.get());
  // The raw handle is released before the reader opens the same path.
  file.reset();
  QvkArchivePtr archive(QvkOpen(archive_path.c_str()));
  if (!archive && problems.empty()) problems.push_back("the reader refuses to open it");
  if (!archive) return result;

  result.entries = QvkLiveRecordCount(archive.get());
  std::string text;
  const int read = QvkReadAll(archive.get(), u"PatchList.txt", &text);
  // -2 means there is no PatchList.txt and -3 one that cannot be read whole; any nonzero result
  // skips the manifest check.
  result.has_manifest = read != -2;
  if (read == -3) problems.push_back("PatchList.txt cannot be read whole");
  if (read != 0) return result;
  ManifestRules rules;
  if (base) rules.base = *base;
  rules.package = PackageVersionOfPath(fs::path(archive_path));
  if (code_page != 0) {
    rules.representable = [code_page](const std::string& field) {
      std::u16string wide;
      return DecodeCodePage(field, code_page, &wide);
    };
  }
  PackageShelf shelf(package_dir ? *package_dir : fs::path(), code_page ? code_page : DefaultCodePage());
  if (rules.package) shelf.Put(*rules.package, std::move(archive));
  Progress progress("verify: records", static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')));
  EntryLookup lookup = [&](VersionNumber v, const std::string& entry) {
    progress.Advance();
    // Without a package directory, only entries of this package's own version are looked up;
    // others are reported as not checked.
    if (package_dir == nullptr && (!rules.package || v != *rules.package)) return EntryPresence::kNotChecked;
    return shelf.Find(v, entry);
  };
  for (std::string& p : CheckManifest(text, rules, lookup)) problems.push_back(std::move(p));
  return result;
}
