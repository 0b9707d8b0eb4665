// Trust records, "trust <TAB> root|release <TAB> KEY": the keys to trust from
// now on, by role. The release index and the key statement carry them alike;
// index_signature.h says who may sign them and what they replace. Pure
// functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ecdsa_p256.h"

// Adds the key of one trust record, whose fields after "trust" are `role` and
// `key`, to `root` or `release`. False with `error` set and both lists
// untouched when the role is neither, the key is no public key text
// (public_key_text.h), or the role already has kMaxKeysPerRole keys.
bool ReadTrustRecord(std::string_view role, std::string_view key, std::vector<EcPublicKey>* root,
                     std::vector<EcPublicKey>* release, std::string* error);

// The trust records of `root`, then of `release`, one line each.
std::string TrustRecordsText(const std::vector<EcPublicKey>& root, const std::vector<EcPublicKey>& release);
