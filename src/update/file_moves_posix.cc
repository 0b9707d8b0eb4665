#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "update/file_moves.h"

std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return {errno, std::generic_category()};
  // A file system without the flag: a second name that link() refuses to
  // make when `to` exists, then the first name goes.
  if (link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());
    return {error, std::generic_category()};
  }
  return {};
}
