/*
 * MoveFileW refuses an existing target, and both of Windows' exists codes are reported as
 * std::errc::file_exists, so callers test one value.
 */
#include <windows.h>

#include "update/file_moves.h"

std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileW(from.c_str(), to.c_str())) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
}
