// The size and SHA-256 of a whole file, read in pieces: how the download
// program judges an installed copy and qvk records a published file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/sha256.h"

// False when the file cannot be opened or read to its end.
bool HashFile(const std::filesystem::path& path, uint64_t* size, Sha256Digest* digest);
