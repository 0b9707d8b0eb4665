/*
 * Reads the installed and base version numbers and the server-list base URL from ini files,
 * rewrites update.ini's version and download serial, and checks the patch packages in System
 * against those versions. Every write of update.ini goes through ReplaceUpdateIniValues, which
 * edits a flushed copy and then renames it over the file. ReadVersions fills GlobalServerList, and
 * the package checks read it from there. When a package is absent, Rewound writes the rewind
 * version into update.ini, while the versions in memory stay as they were. CleanPackages deletes
 * stale packages only once nothing is found absent.
 */
#include "update/version_win.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "base/file_flush.h"
#include "base/file_names.h"
#include "base/launch_log.h"
#include "base/directory_win.h"
#include "base/profile_win.h"
#include "base/text_win.h"
#include "update/file_moves.h"
#include "update/package_check.h"

namespace {

std::u16string ToU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// An absent key reads as the empty default before parsing. The tests expect "1.2.3" to read as
// 12003, and a missing updatecfg.ini to give a base of 0.
VersionNumber ReadVersionKey(const wchar_t* path, const wchar_t* section, const wchar_t* key) {
  return ParseVersionText(std::u16string_view(ToU16(ReadProfileText(path, section, key, L"", 256))));
}

// The manifest's versions in list order, read as version numbers.
std::vector<VersionNumber> ManifestVersions(const std::vector<int32_t>& versions) {
  return std::vector<VersionNumber>(versions.begin(), versions.end());
}

// Asks the file system once per version; CleanPackages swaps in a judge built from a single
// directory listing instead.
PackageExists OnDisk() { return [](VersionNumber v) { return PatchPackageExists(v); }; }

// Only a result with something missing passes through. Its rewind text, when present, goes to
// update.ini, and the result is returned whether or not that write succeeds.
std::optional<PackageCheckResult> Rewound(const PackageCheckResult& result) {
  if (!result.missing) return std::nullopt;
  if (result.rewind) WriteUpdateIniVersion(*result.rewind);
  return result;
}

}  // namespace

VersionNumber ReadCurrentVersion() { return ReadVersionKey(kUpdateIni, L"Setting", L"Version"); }

VersionNumber ReadBaseVersion() { return ReadVersionKey(kUpdateConfigIni, L"run", L"base_version"); }

// An empty current directory falls back to ".", giving "./updatecfg.ini". The wide value, up to
// 2048 characters, is converted by WideToAnsiBounded under `capacity`.
std::string ReadServerListBaseUrl(size_t capacity) {
  std::wstring dir = CurrentDirectoryBounded(MAX_PATH);
  std::wstring config = (dir.empty() ? std::wstring(L".") : dir) + L"/updatecfg.ini";
  return WideToAnsiBounded(ReadProfileText(config, L"home", L"serverlist", L"", 2048), capacity);
}

void ReadVersions(ServerList& list) {
  list.current_version = ReadCurrentVersion();
  list.base_version = ReadBaseVersion();
  LaunchLogf("base version:%s\n", FiveDigitForm(list.base_version).c_str());
}

uint64_t ReadIndexSerial() { return ReadSerial(kUpdateIni, L"Download", L"Serial"); }

// A missing key reads as "0". Any character other than a decimal digit, including a sign or a
// space, gives 0. The bound checked before each step keeps serial * 10 + 9 inside uint64_t, so a
// number that is too long gives 0 rather than wrapping. For example, "42" reads as 42 and "4x" as
// 0.
uint64_t ReadSerial(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
  const std::wstring text = ReadProfileText(file, section, key, L"0", 32);
  uint64_t serial = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9' || serial > (UINT64_MAX - 9) / 10) return 0;
    serial = serial * 10 + static_cast<uint64_t>(c - L'0');
  }
  return serial;
}

bool ReplaceUpdateIniValues(const std::vector<UpdateIniValue>& values) {
  // The edit goes to a copy, which then replaces the file in one step: a
  // kill leaves the old file or the new one, never half of it.
  const std::wstring temp = std::wstring(kUpdateIni) + L".tmp";
  // A read-only update.ini would block the rename below.
  ClearReadOnlyForWrite(kUpdateIni);
  DeleteFileW(temp.c_str());
  // A missing update.ini is no error: the values are then written into a temp that starts without
  // the old keys.
  if (!CopyFileW(kUpdateIni, temp.c_str(), FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  // The copy carries the source's read-only attribute along with it.
  ClearReadOnlyForWrite(temp);
  bool written = true;
  for (const UpdateIniValue& v : values) written = written && WriteProfileText(temp, v.section, v.key, v.value);
  // On the disk before the rename, so that a power cut cannot keep the
  // rename without the data.
  written = written && FlushFileToDisk(std::filesystem::path(temp));
  // On any failure the temp is removed and update.ini is left as it was.
  if (!written || !MoveFileExW(temp.c_str(), kUpdateIni, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

// Version and serial change in one replacement, so neither is ever kept without the other; each
// byte of the text becomes one wide character.
bool RaiseUpdateIni(const std::string& version_text, uint64_t serial) {
  return ReplaceUpdateIniValues({{L"Setting", L"Version", std::wstring(version_text.begin(), version_text.end())},
                                 {L"Download", L"Serial", std::to_wstring(serial)}});
}

bool WriteUpdateIniVersion(const std::string& text) {
  // Whole, like every other write of the file: it also holds the download
  // program's serial and keys.
  return ReplaceUpdateIniValues({{L"Setting", L"Version", std::wstring(text.begin(), text.end())}});
}

bool PatchPackageExists(VersionNumber v) {
  std::string path = PatchPackagePath(v);
  DWORD attributes = GetFileAttributesW(std::wstring(path.begin(), path.end()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<PackageCheckResult> CheckCurrentPackage() {
  const ServerList& list = GlobalServerList();
  return Rewound(JudgeCurrentPackage(list.current_version, list.base_version, OnDisk()));
}

namespace {

std::optional<PackageCheckResult> CheckPackages(const std::vector<int32_t>& versions, const PackageExists& exists) {
  return Rewound(JudgeManifestPackages(ManifestVersions(versions), GlobalServerList().base_version, exists));
}

}  // namespace

std::optional<PackageCheckResult> CheckPackages(const std::vector<int32_t>& manifest_versions) {
  return CheckPackages(manifest_versions, OnDisk());
}

std::optional<PackageCheckResult> CleanPackages(const std::vector<int32_t>& manifest_versions) {
  // One listing of System answers both which packages are present and which
  // are stale; without it each package is asked of the file system and
  // nothing is deleted.
  const std::wstring current = CurrentDirectoryBounded(MAX_PATH);
  const std::wstring dir = current + L"\\System";
  std::optional<std::vector<ListedFile>> files;
  if (!current.empty()) files = ListFiles(dir);
  std::vector<std::u16string> names;
  if (files) {
    for (const ListedFile& file : *files) names.push_back(file.name);
  }
  // Any absent package returns here, before the deletion loop, so a rewind never deletes anything.
  if (std::optional<PackageCheckResult> missing =
          CheckPackages(manifest_versions, files ? ListedPackages(names) : OnDisk())) {
    return missing;
  }
  if (files) {
    std::vector<std::u16string> packages;
    for (const ListedFile& file : *files) {
      // Only .qvk files are candidates. With current 12003, base 12000 and manifest {12001,
      // 12003}, the tests expect 11999, 12000 and 12002 to be deleted, and 12001, 12003 and 12004
      // to be kept.
      if (MatchesExtension(file, u".qvk")) packages.push_back(file.name);
    }
    const ServerList& list = GlobalServerList();
    for (const std::u16string& name : StalePackages(packages, ManifestVersions(manifest_versions),
                                                    list.base_version, list.current_version)) {
      RemoveFile(std::filesystem::path(dir + L"/" + std::wstring(name.begin(), name.end())));
    }
  }
  return std::nullopt;
}
