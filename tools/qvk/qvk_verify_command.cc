// qvk verify: the whole archive, and the manifest it carries.
#include "qvk/qvk_verify_command.h"

#include <cstdio>
#include <filesystem>

#include "qvk/qvk_manifest_io.h"
#include "qvk/qvk_verify_package.h"

namespace fs = std::filesystem;

// Takes the archive path and an optional package directory; with a second operand, entries are
// looked up across earlier packages there, otherwise only in this archive.
int VerifyCommand(const Operands& args, const Options& options) {
  if (args.empty() || args.size() > 2) return kWrongUsage;
  const std::u16string& archive_path = args[0];
  const unsigned code_page = ParseCodePage(options.Value(u"codepage", u"0"));
  // ParseCodePage yields 0 for text it cannot parse, so 0 after an explicit --codepage is bad
  // input; without the option, 0 means the manifest's fields are left undecoded.
  if (options.Has(u"codepage") && code_page == 0) return Fail("--codepage: not a code page number");
  std::optional<VersionNumber> base;
  if (options.Has(u"base")) base = ParseVersionText(options.Value(u"base"));
  const fs::path dir = args.size() == 2 ? fs::path(args[1]) : fs::path();
  const VerifyResult result = VerifyPackageFile(archive_path, args.size() == 2 ? &dir : nullptr, base, code_page);
  if (!result.opened) return Fail(U8(archive_path) + ": cannot open");
  for (const std::string& p : result.problems) std::printf("%s: %s\n", U8(archive_path).c_str(), p.c_str());
  // Each problem is printed on its own line, prefixed by the archive path, and any problem makes
  // the exit status 1.
  if (!result.problems.empty()) return 1;
  // For example "pkg.qvk: ok, 12 entries, PatchList.txt sound"; the manifest note appears only
  // when the archive carries one.
  std::printf("%s: ok, %ld entries%s\n", U8(archive_path).c_str(), static_cast<long>(result.entries),
              result.has_manifest ? ", PatchList.txt sound" : "");
  return 0;
}
