#include "update/index_acceptance.h"

#include <optional>

#include "base/launch_log.h"
#include "update/download_plan.h"

namespace {

IndexAcceptance Refused(IndexProblem problem, std::string detail) {
  IndexAcceptance a;
  a.verdict = IndexAcceptance::Verdict::kRefused;
  a.problem = problem;
  a.detail = std::move(detail);
  return a;
}

// The keys a fetched key statement names, when a root key the installation
// trusts signed it and it is newer than the keys held; nullopt otherwise
// (a missing or refused statement changes nothing).
std::optional<KeyStatement> TrustedStatement(const std::string& text, const TrustState& trust) {
  const SignatureCheck check = CheckIndexSignature(text, trust.keys);
  KeyStatement read;
  std::string error;
  if (check.verdict != SignatureVerdict::kValid || check.role != KeyRole::kRoot) {
    LaunchLogf("key statement refused: %s\n", DescribeSignature(check, trust.keys).c_str());
  } else if (!ParseKeyStatement(text, &read, &error)) {
    LaunchLogf("key statement refused: %s\n", error.c_str());
  } else if (!TrustRecordsAreNewer(read.serial, trust.keys_serial)) {
    LaunchLogf("key statement of serial %llu ignored: the keys held are of serial %llu\n",
               static_cast<unsigned long long>(read.serial), static_cast<unsigned long long>(trust.keys_serial));
  } else {
    LaunchLogf("key statement of serial %llu, %s\n", static_cast<unsigned long long>(read.serial),
               DescribeSignature(check, trust.keys).c_str());
    return read;
  }
  return std::nullopt;
}

}  // namespace

std::string KeyIds(const std::vector<EcPublicKey>& keys) {
  std::string ids;
  for (const EcPublicKey& key : keys) ids += (ids.empty() ? "" : " ") + KeyId(key);
  return ids.empty() ? "none" : ids;
}

IndexAcceptance AcceptIndex(std::string_view text, const TrustState& trust, int64_t now,
                            const KeyStatementFetcher& fetch_statement) {
  if (!trust.keys_problem.empty()) {
    return Refused(IndexProblem::kKeysUnreadable, "the installation's keys cannot be read: " + trust.keys_problem);
  }
  const bool has_keys = !trust.keys.empty();
  TrustedKeys keys = trust.keys;
  uint64_t keys_serial = trust.keys_serial;
  SignatureCheck signature = CheckIndexSignature(text, keys);
  if (signature.verdict == SignatureVerdict::kUnknownKey && !keys.root.empty()) {
    // An installation that missed the index that rotated its keys.
    TextFetch fetched = fetch_statement();
    const bool missing = fetched.failure == Failure::kNotFound || fetched.failure == Failure::kNotAPackage;
    if (fetched.cancelled || (fetched.failure && !missing)) {
      IndexAcceptance a;
      a.verdict = fetched.cancelled ? IndexAcceptance::Verdict::kCancelled
                                    : IndexAcceptance::Verdict::kStatementUnreachable;
      a.statement = std::move(fetched);
      return a;
    }
    if (fetched.failure) {
      LaunchLogf("no key statement: %s\n", FailureName(*fetched.failure));
    } else if (std::optional<KeyStatement> statement = TrustedStatement(fetched.text, trust)) {
      keys = KeysAfter(keys, statement->trust_root, statement->trust_release);
      keys_serial = statement->serial;
      signature = CheckIndexSignature(text, keys);
    }
  }
  if (has_keys && signature.verdict != SignatureVerdict::kValid) {
    return Refused(IndexProblem::kNotSigned, "the release index is refused: " + DescribeSignature(signature, keys));
  }
  LaunchLogf("release index %s%s\n", DescribeSignature(signature, keys).c_str(),
             has_keys ? "" : "; this installation has no keys to check it with");

  IndexAcceptance a;
  std::string error;
  if (!ParseReleaseIndex(text, &a.index, &error)) {
    return Refused(IndexProblem::kMalformed, "the release index is malformed: " + error);
  }
  const ReleaseIndex& index = a.index;
  LaunchLogf("index serial %llu, base %s, latest %s, %llu packages\n", static_cast<unsigned long long>(index.serial),
             IndexVersionText(index.base).c_str(), IndexVersionText(index.latest).c_str(),
             static_cast<unsigned long long>(index.packages.size()));
  const bool names_keys = !index.trust_root.empty() || !index.trust_release.empty();
  if (has_keys && !TrustRecordsAllowed(index, signature)) {
    return Refused(IndexProblem::kNotSigned, "the release index names keys to trust but is not signed by a root key");
  }
  switch (JudgeIndex(index, trust.base_version, trust.highest_serial, now)) {
    case IndexVerdict::kUsable:
      break;
    case IndexVerdict::kOlderSerial:
      return Refused(IndexProblem::kOlder, "the release index is older than one used before (serial " +
                                               std::to_string(index.serial) + " < " +
                                               std::to_string(trust.highest_serial) + ")");
    case IndexVerdict::kExpired:
      return Refused(IndexProblem::kExpired, "the release index expired at " + FormatUtcTime(index.expires));
    case IndexVerdict::kOtherBase:
      return Refused(IndexProblem::kOtherBase, "the release index is for base version " +
                                                   IndexVersionText(index.base) + ", the installation is " +
                                                   IndexVersionText(trust.base_version) + ": it needs the full client");
  }
  if (names_keys && !has_keys) {
    // Trusting keys from an unchecked index would let anyone lock players out.
    LaunchLogf("the keys the index names are ignored: this installation has no keys\n");
  } else if (names_keys && !TrustRecordsAreNewer(index.serial, keys_serial)) {
    LaunchLogf("the keys the index names are ignored: the keys held are of serial %llu\n",
               static_cast<unsigned long long>(keys_serial));
  } else if (names_keys) {
    keys = KeysAfter(keys, index);
    keys_serial = index.serial;
  }
  a.verdict = IndexAcceptance::Verdict::kAccepted;
  // Adopted also when only the serial grew: it guards against older rotations.
  a.adopt_keys = keys.root != trust.keys.root || keys.release != trust.keys.release || keys_serial > trust.keys_serial;
  a.keys = std::move(keys);
  a.keys_serial = keys_serial;
  return a;
}
