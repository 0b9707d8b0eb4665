// The check of one package file that qvk verify prints and qvk index
// requires before it lists a package: the archive's structure and the
// manifest it carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"

// What the check finds. No problems: the package is sound.
struct VerifyResult {
  bool opened = false;  // false: the file cannot be opened, nothing checked
  std::vector<std::string> problems;
  int32_t entries = 0;
  bool has_manifest = false;
};

// Checks the archive at `archive_path` and its PatchList.txt, whose entries
// are looked up in the earlier packages in `package_dir` when given (else
// only in this package). `base`: the base version the manifest's records
// must be above; `code_page` 0: the manifest's fields are not decoded.
// Draws a progress line while it reads the manifest's records.
VerifyResult VerifyPackageFile(const std::u16string& archive_path, const std::filesystem::path* package_dir,
                               std::optional<VersionNumber> base, unsigned code_page);
