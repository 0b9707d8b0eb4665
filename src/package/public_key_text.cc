/*
 * Turns public keys into text and back. Writing is plain base64 of the point. Reading is a strict
 * decode of exactly 88 characters that must give the key's size with a leading 0x04 byte. The id
 * is a short hex prefix of the point's SHA-256. The list parser splits on spaces and tabs, parses
 * each word alone and builds into a local vector. The caller's list therefore changes only when
 * every word parses, and PublicKeyListText writes the form it reads back.
 */
#include "package/public_key_text.h"

#include <algorithm>
#include <optional>

#include "base/base64.h"
#include "base/sha256.h"

std::string KeyId(const EcPublicKey& key) {
  Sha256 hash;
  hash.Update(key.data(), key.size());
  Sha256Digest digest;
  // When hashing fails, the id is sixteen question marks, the same length as a real id.
  if (!hash.Final(&digest)) return std::string(16, '?');
  return Sha256Hex(digest).substr(0, 16);
}

std::string PublicKeyText(const EcPublicKey& key) { return Base64Encode(key.data(), key.size()); }

bool ParsePublicKeyText(std::string_view text, EcPublicKey* key) {
  // 88 is the padded base64 length of 65 bytes: 22 groups of up to 3 bytes, 4 characters each. Any
  // other length is refused before decoding.
  if (text.size() != 88) return false;
  const std::optional<std::vector<uint8_t>> bytes = Base64Decode(text);
  // A 0x04 first byte marks an uncompressed point.
  if (!bytes || bytes->size() != key->size() || (*bytes)[0] != 0x04) return false;
  std::copy(bytes->begin(), bytes->end(), key->begin());
  return true;
}

bool ParsePublicKeyList(std::string_view text, std::vector<EcPublicKey>* keys, std::string* error) {
  std::vector<EcPublicKey> out;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = text.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    EcPublicKey key;
    if (!ParsePublicKeyText(word, &key)) {
      *error = "\"" + std::string(word.substr(0, 100)) + "\" is not a public key (base64 of 65 bytes)";
      return false;
    }
    // The count is checked before the push, so a list of exactly kMaxKeysPerRole keys passes and
    // only the next one fails.
    if (out.size() == kMaxKeysPerRole) {
      *error = "more than " + std::to_string(kMaxKeysPerRole) + " keys";
      return false;
    }
    out.push_back(key);
    at = end;
  }
  *keys = std::move(out);
  return true;
}

std::string PublicKeyListText(const std::vector<EcPublicKey>& keys) {
  std::string text;
  // Single spaces between keys, none at either end.
  for (const EcPublicKey& key : keys) text += (text.empty() ? "" : " ") + PublicKeyText(key);
  return text;
}
