/*
 * Adds one trust record's key to the root or release list, refusing an unknown role, an unreadable
 * key or a full role before any list changes. It also writes both lists back as trust lines, root
 * keys first.
 */
#include "package/trust_records.h"

#include "package/public_key_text.h"

bool ReadTrustRecord(std::string_view role, std::string_view key, std::vector<EcPublicKey>* root,
                     std::vector<EcPublicKey>* release, std::string* error) {
  if (role != "root" && role != "release") {
    *error = "a trust record is for root or release";
    return false;
  }
  EcPublicKey parsed;
  if (!ParsePublicKeyText(key, &parsed)) {
    *error = "not a public key (base64 of 65 bytes)";
    return false;
  }
  // Only the list of the record's role is touched.
  std::vector<EcPublicKey>& keys = role == "root" ? *root : *release;
  // The limit is checked after the key is parsed, so a bad key is reported even when the list is
  // full.
  if (keys.size() == kMaxKeysPerRole) {
    *error = "more than " + std::to_string(kMaxKeysPerRole) + " keys";
    return false;
  }
  keys.push_back(parsed);
  return true;
}

std::string TrustRecordsText(const std::vector<EcPublicKey>& root, const std::vector<EcPublicKey>& release) {
  std::string text;
  for (const EcPublicKey& key : root) text += "trust\troot\t" + PublicKeyText(key) + "\n";
  for (const EcPublicKey& key : release) text += "trust\trelease\t" + PublicKeyText(key) + "\n";
  return text;
}
