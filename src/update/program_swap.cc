#include "update/program_swap.h"

#include <system_error>

#include "base/file_names.h"
#include "package/release_index.h"
#include "update/file_moves.h"

namespace fs = std::filesystem;

bool DiskSwapFiles::Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool DiskSwapFiles::Rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  Retried(retry_ms_, [&] {
    ec = MoveNoReplace(from, to);
    return !ec || ec == std::errc::file_exists;  // a file in the way does not go by itself
  });
  return !ec;
}

bool DiskSwapFiles::Replace(const fs::path& from, const fs::path& to) {
  return RenameRetrying(from, to, retry_ms_).empty();
}

bool DiskSwapFiles::Remove(const fs::path& path) { return RemoveFile(path, retry_ms_); }

bool SwapProgram(SwapFiles& files, const fs::path& installed, const fs::path& fresh, bool running) {
  const fs::path old = installed.parent_path() / OldProgramName(installed.filename().u8string());
  // An old copy left from an earlier swap makes room first; if it is the only
  // copy (the program itself is missing), it is restored instead.
  if (files.Exists(old)) {
    if (!files.Exists(installed)) {
      if (!files.Rename(old, installed)) return false;
    } else if (!files.Remove(old)) {
      return false;
    }
  }
  if (!running) return files.Replace(fresh, installed);
  if (files.Exists(installed) && !files.Rename(installed, old)) return false;
  if (files.Rename(fresh, installed)) return true;
  files.Rename(old, installed);  // refused: the old program takes its name back
  return false;
}

void TidyPrograms(SwapFiles& files, const fs::path& root) {
  for (const char* name : kUpdatablePrograms) {
    const fs::path installed = root / name;
    const fs::path old = root / OldProgramName(name);
    if (!files.Exists(old)) continue;
    if (!files.Exists(installed)) {
      files.Rename(old, installed);
      continue;
    }
    files.Remove(old);
  }
}
