// Whether the download program may use a release index it fetched: the
// signature is checked over the raw bytes first (with the key statement
// beside the index where a key is unknown), only then is the text parsed and
// judged (serial, expiry, base), and the keys the installation holds from
// now on are worked out. Nothing is written here: the run adopts the keys.
// Call from the run's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/version.h"
#include "package/index_signature.h"
#include "package/release_index.h"
#include "update/text_fetch.h"

// Why an index was refused.
enum class IndexProblem { kNone, kMalformed, kOlder, kExpired, kOtherBase, kNotSigned, kKeysUnreadable };

// What the installation holds that judges an index.
struct TrustState {
  VersionNumber base_version = 0;
  uint64_t highest_serial = 0;  // of the indexes used before; 0: none
  // Empty: unsigned indexes are taken, as before signing existed.
  TrustedKeys keys;
  uint64_t keys_serial = 0;     // the serial of the records the keys came from
  std::string keys_problem;     // set: the keys cannot be read; every index is refused
};

struct IndexAcceptance {
  enum class Verdict {
    kAccepted,
    kRefused,               // `problem` and `detail` say why
    kCancelled,             // while the key statement was fetched
    kStatementUnreachable,  // the key statement could not be fetched; `statement` says how
  } verdict = Verdict::kRefused;
  IndexProblem problem = IndexProblem::kNone;
  std::string detail;
  TextFetch statement;
  ReleaseIndex index;  // kAccepted: the parsed index
  // kAccepted: the keys to hold from now on and their serial; `adopt_keys`
  // when they (or only their serial) differ from the installation's.
  TrustedKeys keys;
  uint64_t keys_serial = 0;
  bool adopt_keys = false;
};

// Fetches the key statement ("keys.txt" beside the index) when asked.
using KeyStatementFetcher = std::function<TextFetch()>;

// `now` in seconds since 1970 UTC. A root-signed index that names its expiry
// may be older than the indexes used before and may bring keys of a lower
// serial (JudgeIndex); a followed key statement lowers the index serial
// remembered to its own. Programs come only with an index signed by a key
// the installation holds: otherwise `index.programs` is emptied.
IndexAcceptance AcceptIndex(std::string_view text, const TrustState& trust, int64_t now,
                            const KeyStatementFetcher& fetch_statement);

// The key statement `text` when an installation holding `keys` of
// `keys_serial` follows it: signed by one of its root keys, readable, not
// expired at `now`, and newer than the keys held, so that a replayed older
// statement brings no dropped key back. nullopt otherwise. `verdict` gets a
// line for the log either way.
std::optional<KeyStatement> FollowableStatement(std::string_view text, const TrustedKeys& keys, uint64_t keys_serial,
                                                int64_t now, std::string* verdict);

// "0123456789abcdef 1111111111111111", or "none": the keys' ids for the log.
std::string KeyIds(const std::vector<EcPublicKey>& keys);
