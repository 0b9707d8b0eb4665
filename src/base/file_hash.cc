/*
 * Hashes a file in one-megabyte reads, feeding each piece to Sha256 and adding its length to
 * *size, which starts at zero.
 */
#include "base/file_hash.h"

#include <fstream>
#include <vector>

bool HashFile(const std::filesystem::path& path, uint64_t* size, Sha256Digest* digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  *size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    hash.Update(buffer.data(), got);
    *size += got;
  }
  // The loop stops at the first failed read; only reaching end of file, not a read error, counts
  // as success.
  return in.eof() && hash.Final(digest);
}
