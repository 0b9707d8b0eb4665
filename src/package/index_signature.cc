/*
 * Checks, describes and produces the signature record that ends an index text or key statement,
 * and parses and formats key statements. CheckIndexSignature finds the single signature line and
 * requires it to be last. It then decodes the line's key id and Base64 signature and verifies the
 * bytes before it, trying root keys first and release keys second. SignIndexText appends such a
 * record, while TrustRecordsAllowed and KeysAfter decide when and how an index's trust records
 * replace the trusted keys.
 */
#include "package/index_signature.h"

#include "base/base64.h"
#include "package/decimal_number.h"
#include "package/index_lines.h"
#include "package/trust_records.h"

namespace {

// The record's name with the tab that separates it from the key id.
constexpr std::string_view kRecord = "signature\t";

bool IsSignatureLine(std::string_view line) {
  // A bare "signature" also counts, with or without a trailing CR, so a malformed record is found
  // and reported rather than treated as ordinary text.
  return line.substr(0, kRecord.size()) == kRecord || line == "signature" || line == "signature\r";
}

bool ReadSignatureRecord(std::string_view line, std::string* key_id, EcSignature* signature) {
  if (line.substr(0, kRecord.size()) != kRecord) return false;  // a bare "signature"
  line.remove_prefix(kRecord.size());
  const size_t tab = line.find('\t');
  // The key id must be exactly 16 characters, followed by a tab.
  if (tab != 16) return false;
  *key_id = std::string(line.substr(0, 16));
  for (char c : *key_id) {
    // Only lowercase hex digits are accepted.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::optional<std::vector<uint8_t>> bytes = Base64Decode(line.substr(tab + 1));
  // The decoded length must equal the fixed signature size.
  if (!bytes || bytes->size() != signature->size()) return false;
  std::copy(bytes->begin(), bytes->end(), signature->begin());
  return true;
}

}  // namespace

SignatureCheck CheckIndexSignature(std::string_view text, const TrustedKeys& keys) {
  SignatureCheck check;
  // Where each line starts; the last line may be followed by one line end.
  std::string_view body = text;
  // One trailing line end is dropped, so a final LF or CRLF does not count as an empty last line.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  size_t signature_at = std::string_view::npos;
  size_t count = 0;
  // The `<=` visits the last line even without a line end. For "a\nsignature\t…" the starts are 0
  // and 2, and the loop ends once start passes the end.
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (IsSignatureLine(body.substr(start, end - start))) {
      ++count;
      if (signature_at == std::string_view::npos) signature_at = start;
    }
    start = end + 1;
  }
  if (count == 0) return check;
  if (count > 1) {
    check.verdict = SignatureVerdict::kSecondSignature;
    return check;
  }
  // Because the trailing line end was dropped, the record reaches the end unless another line
  // follows it.
  const std::string_view line = body.substr(signature_at);
  if (line.find('\n') != std::string_view::npos) {
    check.verdict = SignatureVerdict::kNotLast;
    return check;
  }
  EcSignature signature;
  if (!ReadSignatureRecord(line, &check.key_id, &signature)) {
    check.verdict = SignatureVerdict::kMalformed;
    check.key_id.clear();
    return check;
  }
  // The signed bytes are everything before the record line, including the line end that precedes
  // it.
  const std::string_view signed_bytes = text.substr(0, signature_at);
  // This verdict stays unless some key's id matches.
  check.verdict = SignatureVerdict::kUnknownKey;
  const auto try_keys = [&](const std::vector<EcPublicKey>& role_keys, KeyRole role) {
    for (const EcPublicKey& key : role_keys) {
      if (KeyId(key) != check.key_id) continue;
      // Ids may collide; only a verified signature counts.
      if (VerifyEcdsaP256(key, signed_bytes, signature)) {
        check.verdict = SignatureVerdict::kValid;
        check.role = role;
        return true;
      }
      // A matching id that fails to verify marks the signature bad, but later keys with the same
      // id are still tried.
      check.verdict = SignatureVerdict::kBadSignature;
    }
    return false;
  };
  // Release keys are tried only if no root key verified.
  if (!try_keys(keys.root, KeyRole::kRoot)) try_keys(keys.release, KeyRole::kRelease);
  return check;
}

std::string DescribeSignature(const SignatureCheck& check, const TrustedKeys& keys) {
  const std::string id = check.key_id.empty() ? "" : " " + check.key_id;
  // With no trusted keys at all, an unknown-key verdict is described as plainly signed, not as
  // untrusted.
  if (keys.empty() && check.verdict == SignatureVerdict::kUnknownKey) return "signed by key" + id;
  switch (check.verdict) {
    case SignatureVerdict::kValid:
      return std::string("signed by ") + (check.role == KeyRole::kRoot ? "root" : "release") + " key" + id;
    case SignatureVerdict::kUnsigned: return "not signed";
    case SignatureVerdict::kMalformed: return "its signature record cannot be read";
    case SignatureVerdict::kNotLast: return "its signature record is not its last line";
    case SignatureVerdict::kSecondSignature: return "it has more than one signature record";
    case SignatureVerdict::kUnknownKey: return "signed by key" + id + ", which is not trusted";
    case SignatureVerdict::kBadSignature: return "its signature by key" + id + " does not match its bytes";
  }
  return "not signed";
}

std::optional<std::string> SignIndexText(std::string_view text, const EcPrivateKey& key) {
  // Text must be empty or end in LF, so the record starts a line of its own.
  if (!text.empty() && text.back() != '\n') return std::nullopt;
  const std::optional<EcSignature> signature = key.Sign(text);
  if (!signature) return std::nullopt;
  // The record's key id comes from the signing key's public half, so CheckIndexSignature can find
  // it.
  return std::string(text) + std::string(kRecord) + KeyId(key.public_key()) + "\t" +
         Base64Encode(signature->data(), signature->size()) + "\n";
}

bool TrustRecordsAllowed(const ReleaseIndex& index, const SignatureCheck& check) {
  // An index without trust records is allowed whatever its signature; one with them needs a valid
  // root signature.
  if (index.trust_root.empty() && index.trust_release.empty()) return true;
  return check.verdict == SignatureVerdict::kValid && check.role == KeyRole::kRoot;
}

TrustedKeys KeysAfter(const TrustedKeys& keys, const std::vector<EcPublicKey>& trust_root,
                      const std::vector<EcPublicKey>& trust_release) {
  TrustedKeys after = keys;
  // Each role's keys are replaced only when the new list is non-empty; an empty list keeps the old
  // keys.
  if (!trust_root.empty()) after.root = trust_root;
  if (!trust_release.empty()) after.release = trust_release;
  return after;
}

TrustedKeys KeysAfter(const TrustedKeys& keys, const ReleaseIndex& index) {
  return KeysAfter(keys, index.trust_root, index.trust_release);
}

// Fills `statement` only on success; `error` names the failing line.
bool ParseKeyStatement(std::string_view text, KeyStatement* statement, std::string* error) {
  if (text.size() > kMaxKeyStatementBytes) {
    *error = "larger than 64 KiB";
    return false;
  }
  KeyStatement out;
  bool seen_format = false, seen_serial = false, seen_expires = false, seen_signature = false;
  size_t line_number = 0;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  IndexLines lines(text);
  for (std::string_view line; lines.Next(&line);) {
    line_number = lines.line_number();
    const std::vector<std::string_view> f = IndexFields(line);
    // Any record after the signature record fails.
    if (seen_signature) return fail("a record after the signature record");
    if (!seen_format) {
      // The first record must be "format" with value "1".
      if (f.size() != 2 || f[0] != "format" || f[1] != "1") return fail("not a key statement of format 1");
      seen_format = true;
    } else if (f[0] == "serial" && f.size() == 2 && !seen_serial) {
      if (!ParseSerial(f[1], &out.serial)) return fail("the serial is not a decimal number of 1 to 18 digits");
      seen_serial = true;
    } else if (f[0] == "expires" && f.size() == 2 && !seen_expires) {
      // An expiry of 0 is refused, since 0 is the value FormatKeyStatement treats as having no
      // expiry.
      if (!ParseUtcTime(f[1], &out.expires) || out.expires == 0) {
        return fail("the expiry is not a time YYYY-MM-DDTHH:MM:SSZ");
      }
      seen_expires = true;
    } else if (f[0] == "trust" && f.size() == 3 && (f[1] == "root" || f[1] == "release")) {
      std::string problem;
      if (!ReadTrustRecord(f[1], f[2], &out.trust_root, &out.trust_release, &problem)) return fail(problem);
    } else if (f[0] == "signature" && f.size() == 3) {
      seen_signature = true;
    } else {
      return fail("not a record of a key statement");
    }
  }
  // A statement must name a serial and at least one key of each role.
  if (!seen_serial || out.trust_root.empty() || out.trust_release.empty()) {
    *error = "a key statement names its serial and the keys of both roles";
    return false;
  }
  *statement = std::move(out);
  return true;
}

std::string FormatKeyStatement(const KeyStatement& statement) {
  std::string text = "format\t1\nserial\t" + std::to_string(statement.serial) + "\n";
  // The expiry line is written only when set, matching the parser's refusal of 0.
  if (statement.expires != 0) text += "expires\t" + FormatUtcTime(statement.expires) + "\n";
  return text + TrustRecordsText(statement.trust_root, statement.trust_release);
}
