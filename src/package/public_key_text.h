// Public keys as text: a key is written as the base64 of its 65-byte
// uncompressed point, and known by its id, the first 16 lowercase hex digits
// of the SHA-256 of that point. The release index, the key statement, the
// signature record and updatecfg.ini [trust] write keys so. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ecdsa_p256.h"

// The most keys of one role an installation keeps; more are refused.
inline constexpr size_t kMaxKeysPerRole = 16;

std::string KeyId(const EcPublicKey& key);
std::string PublicKeyText(const EcPublicKey& key);
// Exactly the base64 of a 65-byte uncompressed point; false otherwise.
bool ParsePublicKeyText(std::string_view text, EcPublicKey* key);
// A list of keys separated by blanks, as updatecfg.ini [trust] holds them.
// False with `error` naming the first word that is no key, or when there are
// more than kMaxKeysPerRole; `keys` is then untouched.
bool ParsePublicKeyList(std::string_view text, std::vector<EcPublicKey>* keys, std::string* error);
std::string PublicKeyListText(const std::vector<EcPublicKey>& keys);
