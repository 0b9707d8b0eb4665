/*
 * Decides whether a fetched release index may be used and which keys the installation holds
 * afterwards. AcceptIndex first checks the signature over the raw text with the held keys. When
 * the signing key is unknown and root keys are held, it fetches the key statement, vets it with
 * FollowableStatement and checks the signature again with the keys the statement names. Only then
 * is the text parsed, judged by JudgeIndex, merged with the keys the index itself names, and
 * stripped of program records unless its signature is valid. It works on copies of the keys and
 * serials and returns them; the TrustState passed in is never changed.
 */
#include "update/index_acceptance.h"

#include <optional>

#include "base/launch_log.h"
#include "update/download_plan.h"

namespace {

// A refusal leaves keys, keys_serial and adopt_keys at their defaults, so a refused index never
// asks for keys to be adopted.
IndexAcceptance Refused(IndexProblem problem, std::string detail) {
  IndexAcceptance a;
  a.verdict = IndexAcceptance::Verdict::kRefused;
  a.problem = problem;
  a.detail = std::move(detail);
  return a;
}

}  // namespace

// The checks run in order and stop at the first one that fails, each writing its reason into
// *verdict; only the last branch returns the statement.
std::optional<KeyStatement> FollowableStatement(std::string_view text, const TrustedKeys& keys, uint64_t keys_serial,
                                                int64_t now, std::string* verdict) {
  const SignatureCheck check = CheckIndexSignature(text, keys);
  KeyStatement read;
  std::string error;
  // A valid signature is not enough: only a root key may vouch for a statement that names new root
  // and release keys.
  if (check.verdict != SignatureVerdict::kValid || check.role != KeyRole::kRoot) {
    *verdict = "key statement refused: " + DescribeSignature(check, keys);
  } else if (!ParseKeyStatement(text, &read, &error)) {
    *verdict = "key statement refused: " + error;
  } else if (read.expires == 0) {
    // It would hold for ever: a replayed one could never be stopped.
    *verdict = "key statement refused: it names no expiry";
  } else if (now > read.expires) {
    *verdict = "key statement refused: it expired at " + FormatUtcTime(read.expires);
  } else if (!TrustRecordsAreNewer(read.serial, keys_serial)) {
    *verdict = "key statement of serial " + std::to_string(read.serial) + " ignored: the keys held are of serial " +
               std::to_string(keys_serial);
  } else {
    *verdict = "key statement of serial " + std::to_string(read.serial) + ", " + DescribeSignature(check, keys);
    return read;
  }
  return std::nullopt;
}

// An empty list yields "none", so the log line always names something.
std::string KeyIds(const std::vector<EcPublicKey>& keys) {
  std::string ids;
  for (const EcPublicKey& key : keys) ids += (ids.empty() ? "" : " ") + KeyId(key);
  return ids.empty() ? "none" : ids;
}

IndexAcceptance AcceptIndex(std::string_view text, const TrustState& trust, int64_t now,
                            const KeyStatementFetcher& fetch_statement) {
  // An unreadable key file refuses every index before any signature work; treating it as holding
  // no keys would let unsigned indexes through.
  if (!trust.keys_problem.empty()) {
    return Refused(IndexProblem::kKeysUnreadable, "the installation's keys cannot be read: " + trust.keys_problem);
  }
  // Taken before any statement is followed: an installation without keys takes unsigned or
  // unverifiable indexes, one with keys refuses them below.
  const bool has_keys = !trust.keys.empty();
  // Working copies that a followed statement or the index's own trust records may change; trust
  // stays untouched so that adopt_keys can compare against it at the end.
  TrustedKeys keys = trust.keys;
  uint64_t keys_serial = trust.keys_serial;
  uint64_t highest_serial = trust.highest_serial;
  SignatureCheck signature = CheckIndexSignature(text, keys);
  // A statement is only sought for an unknown key, and only when a root key is held to check the
  // statement with.
  if (signature.verdict == SignatureVerdict::kUnknownKey && !keys.root.empty()) {
    // An installation that missed the index that rotated its keys.
    TextFetch fetched = fetch_statement();
    // A statement that is simply not there is not fatal: the index then keeps its first verdict
    // and, with keys held, is refused as not signed.
    const bool missing = fetched.failure == Failure::kNotFound || fetched.failure == Failure::kNotAPackage;
    // Cancellation or any other fetch failure ends here without parsing the index; the fetch
    // result is returned in `statement` so the caller can tell how it failed.
    if (fetched.cancelled || (fetched.failure && !missing)) {
      IndexAcceptance a;
      a.verdict = fetched.cancelled ? IndexAcceptance::Verdict::kCancelled
                                    : IndexAcceptance::Verdict::kStatementUnreachable;
      a.statement = std::move(fetched);
      return a;
    }
    if (fetched.failure) {
      LaunchLogf("no key statement: %s\n", FailureName(*fetched.failure));
    } else {
      std::string verdict;
      const std::optional<KeyStatement> statement =
          FollowableStatement(fetched.text, trust.keys, trust.keys_serial, now, &verdict);
      LaunchLogf("%s\n", verdict.c_str());
      if (statement) {
        // Example from the tests: keys of serial 1 and a statement of serial 4 naming the next
        // release key give root plus next release at serial 4, so an index signed by that key then
        // checks valid.
        keys = KeysAfter(keys, statement->trust_root, statement->trust_release);
        keys_serial = statement->serial;
        // The operator's indexes from the rotation on carry its serial or
        // more: a higher one remembered was signed by a key it retires.
        if (highest_serial > statement->serial) {
          LaunchLogf("index serial lowered from %llu to %llu: the key statement followed starts there\n",
                     static_cast<unsigned long long>(highest_serial),
                     static_cast<unsigned long long>(statement->serial));
          highest_serial = statement->serial;
        }
        // If the new keys still do not cover the signer, the verdict stays invalid and the
        // has_keys check below refuses the index.
        signature = CheckIndexSignature(text, keys);
      }
    }
  }
  // Without keys an invalid or unknown signature passes, and the log line says there was nothing
  // to check it with.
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
  // Trust records need a root signature (per the message); otherwise the index is refused as not
  // signed even when a release key signed it.
  if (has_keys && !TrustRecordsAllowed(index, signature)) {
    return Refused(IndexProblem::kNotSigned, "the release index names keys to trust but is not signed by a root key");
  }
  const bool by_root_key = signature.verdict == SignatureVerdict::kValid && signature.role == KeyRole::kRoot;
  // Only a valid root signature may lower the remembered serial. Per the tests, a root-signed
  // index of serial 5 is refused as older when the keys held are of serial 7.
  const bool may_lower = MayLowerSerial(index, by_root_key, keys_serial);
  // Judged against highest_serial, which a followed statement may have lowered: after a statement
  // of serial 4, an index of serial 3 is still refused as older.
  switch (JudgeIndex(index, trust.base_version, highest_serial, may_lower, now)) {
    case IndexVerdict::kUsable:
      break;
    case IndexVerdict::kOlderSerial:
      return Refused(IndexProblem::kOlder, "the release index is older than one used before (serial " +
                                               std::to_string(index.serial) + " < " +
                                               std::to_string(highest_serial) + ")");
    case IndexVerdict::kExpired:
      return Refused(IndexProblem::kExpired, "the release index expired at " + FormatUtcTime(index.expires));
    case IndexVerdict::kOtherBase:
      return Refused(IndexProblem::kOtherBase, "the release index is for base version " +
                                                   IndexVersionText(index.base) + ", the installation is " +
                                                   IndexVersionText(trust.base_version) + ": it needs the full client");
  }
  // Reached only when JudgeIndex let a lower serial through, so the lowering and the signature
  // behind it are logged.
  if (index.serial < highest_serial) {
    LaunchLogf("index serial lowered from %llu to %llu: %s\n", static_cast<unsigned long long>(highest_serial),
               static_cast<unsigned long long>(index.serial), DescribeSignature(signature, keys).c_str());
  }
  // Checked in this order: no keys at all, then keys that are not older than the index, and only
  // then are the index's keys taken.
  if (names_keys && !has_keys) {
    // Trusting keys from an unchecked index would let anyone lock players out.
    LaunchLogf("the keys the index names are ignored: this installation has no keys\n");
  } else if (names_keys && !TrustRecordsAreNewer(index.serial, keys_serial)) {
    LaunchLogf("the keys the index names are ignored: the keys held are of serial %llu\n",
               static_cast<unsigned long long>(keys_serial));
  } else if (names_keys) {
    // Example from the tests: keys held at serial 7 and a rotation of serial 5 hit the branch
    // above, so keys_serial stays 7 and the release key is unchanged.
    keys = KeysAfter(keys, index);
    keys_serial = index.serial;
  }
  // Only an index checked with a key the installation holds may replace the
  // programs that check indexes.
  if (signature.verdict != SignatureVerdict::kValid && !a.index.programs.empty()) {
    LaunchLogf("%llu program records ignored: the index is not signed by a key this installation trusts\n",
               static_cast<unsigned long long>(a.index.programs.size()));
    a.index.programs.clear();
  }
  a.verdict = IndexAcceptance::Verdict::kAccepted;
  // Adopted also when only the serial changed: it guards against older rotations.
  a.adopt_keys = keys.root != trust.keys.root || keys.release != trust.keys.release || keys_serial != trust.keys_serial;
  a.keys = std::move(keys);
  a.keys_serial = keys_serial;
  return a;
}
