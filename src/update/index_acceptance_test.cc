// Which indexes an installation takes, by its keys and serials: who may set
// a remembered serial lower, when a key statement is followed, and which
// indexes may bring programs.
#include "update/index_acceptance.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/file_names.h"
#include "base/launch_log.h"
#include "support/test_dir.h"

namespace {

// kNow lies between kPast and kFuture, so an expiry of kFuture is current and one of kPast has
// passed, whatever the real clock says.
constexpr int64_t kNow = 1800000000;      // 2027-01-15
constexpr int64_t kFuture = 1893456000;   // 2030-01-01
constexpr int64_t kPast = 1700000000;     // 2023-11-14
// A remembered serial far above every index the cases sign, so only an index allowed to lower the
// serial gets past it.
constexpr uint64_t kHuge = 999999999999999999u;

// root signs statements and serial-lowering indexes, release is the key installations hold at
// first, and next_release is the key that rotations move to.
struct Keys {
  std::unique_ptr<EcPrivateKey> root = EcPrivateKey::Generate();
  std::unique_ptr<EcPrivateKey> release = EcPrivateKey::Generate();
  std::unique_ptr<EcPrivateKey> next_release = EcPrivateKey::Generate();
};

const Keys& TestKeys() {
  // Generated once per process, so every helper and case signs and trusts the same keys; fresh
  // keys per call would never match the keys an installation holds.
  static const Keys keys;
  return keys;
}

// Base 1.0.0, latest 1.0.1 with its package.
ReleaseIndex Index(uint64_t serial, int64_t expires) {
  ReleaseIndex index;
  index.serial = serial;
  index.expires = expires;
  index.base = 10000;
  index.latest = 10001;
  index.needs = {10001};
  // The digest's content does not matter here: acceptance judges signatures, serials and expiry,
  // not package contents.
  Sha256Digest digest;
  digest.fill(0xab);
  index.packages.push_back({10001, PackageFileName(10001), 100, digest});
  return index;
}

ReleaseIndex WithProgram(ReleaseIndex index) {
  // One program record, so the programs test can tell whether it survived (one record) or was
  // dropped (none).
  IndexedProgram program;
  program.installed_name = "launcher.exe";
  program.size = 10;
  program.sha256.fill(0xcd);
  program.served_name = ServedProgramName(program.installed_name, program.sha256);
  index.programs.push_back(program);
  return index;
}

ReleaseIndex Rotating(ReleaseIndex index) {
  // Names only a new release key, so an index that is followed keeps the held root key, as the
  // rotation case expects.
  index.trust_release = {TestKeys().next_release->public_key()};
  return index;
}

std::string Text(const ReleaseIndex& index, const EcPrivateKey* key) {
  const std::string text = FormatReleaseIndex(index);
  // With a key the formatted text is signed, without one it is returned unsigned.
  return key ? SignIndexText(text, *key).value_or("") : text;
}

// The statement of a rotation to the next release key, signed by the root
// key; `edit` changes its text before it is signed.
std::string Statement(uint64_t serial, int64_t expires, const std::function<void(std::string*)>& edit = nullptr) {
  KeyStatement statement;
  statement.serial = serial;
  statement.expires = expires;
  statement.trust_root = {TestKeys().root->public_key()};
  statement.trust_release = {TestKeys().next_release->public_key()};
  std::string text = FormatKeyStatement(statement);
  // The edit runs before signing, so an edited statement still carries a valid root signature and
  // can only be refused for its content.
  if (edit) edit(&text);
  return SignIndexText(text, *TestKeys().root).value_or("");
}

// An installation that holds the root key and the first release key.
TrustState Holding(uint64_t highest_serial, uint64_t keys_serial) {
  TrustState trust;
  trust.base_version = 10000;
  trust.highest_serial = highest_serial;
  trust.keys.root = {TestKeys().root->public_key()};
  trust.keys.release = {TestKeys().release->public_key()};
  // Separate from highest_serial, so a case can place the keys above or below the index's serial
  // independently.
  trust.keys_serial = keys_serial;
  return trust;
}

TrustState WithoutKeys() {
  TrustState trust;
  // The base version matches the test index, so JudgeIndex never refuses these installations for
  // their base.
  trust.base_version = 10000;
  return trust;
}

struct Case {
  const char* what;
  std::string index;
  TrustState trust;
  // Mirrored by Accept's fetcher: an empty string is answered as not found.
  std::string statement;  // empty: none on the server
  IndexAcceptance::Verdict verdict;
  IndexProblem problem;
  // Optional further checks on the result; null skips them.
  std::function<void(const IndexAcceptance&)> check;
  // Matched as a substring, so a case may give just the start of a line.
  const char* logged;  // a line the log must hold, or null
};

void Accept(const Case& c) {
  SCOPED_TRACE(c.what);
  // A fresh log file per case, so a case only sees the lines it wrote itself.
  TestDir dir;
  SetLaunchLogPath((dir / "download.log").string());
  // The fetcher answers with the case's statement text, or kNotFound when the case has none.
  const IndexAcceptance a = AcceptIndex(c.index, c.trust, kNow, [&] {
    TextFetch fetched;
    if (c.statement.empty()) fetched.failure = Failure::kNotFound;
    fetched.text = c.statement;
    return fetched;
  });
  // The log path is cleared before the file is read, so later cases and tests write nothing into
  // this directory.
  SetLaunchLogPath("");
  const std::string log = ReadAll(dir / "download.log");
  EXPECT_EQ(a.verdict, c.verdict) << a.detail << "\n" << log;
  EXPECT_EQ(a.problem, c.problem) << a.detail;
  if (c.check) c.check(a);
  if (c.logged) {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

const IndexAcceptance::Verdict kAccepted = IndexAcceptance::Verdict::kAccepted;
const IndexAcceptance::Verdict kRefused = IndexAcceptance::Verdict::kRefused;

// The same index of serial 5 is tried signed by the release key, by the root key with and without
// an expiry, and as a rotation whose keys are newer or older than those held.
TEST(AcceptIndex, OnlyARootKeyLowersASerialAndOnlyWithAnExpiry) {
  const Keys& k = TestKeys();
  const Case cases[] = {
      {"a release-signed index older than one used before is refused",
       Text(Index(5, kFuture), k.release.get()), Holding(9, 1), "", kRefused, IndexProblem::kOlder, nullptr,
       nullptr},
      {"a root-signed index with an expiry lowers the serial a leaked key raised",
       Text(Index(5, kFuture), k.root.get()), Holding(kHuge, 1), "", kAccepted, IndexProblem::kNone,
       [](const IndexAcceptance& a) {
         EXPECT_EQ(a.index.serial, 5u);
         EXPECT_FALSE(a.adopt_keys);
       },
       "index serial lowered from 999999999999999999 to 5: signed by root key"},
      {"a root-signed index without expiry does not: replayed, it would for ever",
       Text(Index(5, 0), k.root.get()), Holding(9, 1), "", kRefused, IndexProblem::kOlder, nullptr, nullptr},
      {"a root-signed rotation with an expiry lowers the serial and brings keys newer than those held",
       Text(Rotating(Index(5, kFuture)), k.root.get()), Holding(kHuge, 1), "", kAccepted, IndexProblem::kNone,
       [](const IndexAcceptance& a) {
         EXPECT_TRUE(a.adopt_keys);
         EXPECT_EQ(a.keys_serial, 5u);
         EXPECT_EQ(a.keys.release, std::vector<EcPublicKey>{TestKeys().next_release->public_key()});
         EXPECT_EQ(a.keys.root, std::vector<EcPublicKey>{TestKeys().root->public_key()});
       },
       "index serial lowered from 999999999999999999 to 5: signed by root key"},
      {"a replayed rotation older than the keys held is refused: a dropped key never comes back",
       Text(Rotating(Index(5, kFuture)), k.root.get()), Holding(kHuge, 7), "", kRefused, IndexProblem::kOlder,
       nullptr, nullptr},
      {"without an expiry an older rotation's keys stay ignored",
       Text(Rotating(Index(5, 0)), k.root.get()), Holding(5, 7), "", kAccepted, IndexProblem::kNone,
       [](const IndexAcceptance& a) {
         EXPECT_FALSE(a.adopt_keys);
         EXPECT_EQ(a.keys_serial, 7u);
         EXPECT_EQ(a.keys.release, std::vector<EcPublicKey>{TestKeys().release->public_key()});
       },
       "the keys the index names are ignored: the keys held are of serial 7"},
  };
  // Each case runs in its own trace scope, so a failure names the case that broke.
  for (const Case& c : cases) Accept(c);
}

TEST(AcceptIndex, AKeyStatementIsFollowedOnlyUntilItExpires) {
  const Keys& k = TestKeys();
  // The installation does not hold next_release, so this index's key is unknown and the key
  // statement is fetched.
  const std::string by_next = Text(Index(5, 0), k.next_release.get());
  // The removed line must match exactly how FormatKeyStatement writes the kFuture expiry, so the
  // statement still parses but names no expiry.
  const std::string without_expiry = Statement(4, kFuture, [](std::string* text) {
    const std::string line = "expires\t2030-01-01T00:00:00Z\n";
    text->erase(text->find(line), line.size());
  });
  // A followed serial-4 statement: the next release key is adopted at serial 4.
  const auto follows = [](const IndexAcceptance& a) {
    EXPECT_TRUE(a.adopt_keys);
    EXPECT_EQ(a.keys_serial, 4u);
    EXPECT_EQ(a.keys.release, std::vector<EcPublicKey>{TestKeys().next_release->public_key()});
  };
  // Each refused statement leaves the index's key unknown, so the index itself is refused as not
  // signed.
  const Case cases[] = {
      {"a current statement is followed", by_next, Holding(3, 1), Statement(4, kFuture), kAccepted,
       IndexProblem::kNone, follows, "key statement of serial 4, signed by root key"},
      {"an expired statement is refused, and with it the index", by_next, Holding(3, 1), Statement(4, kPast),
       kRefused, IndexProblem::kNotSigned, nullptr,
       "key statement refused: it expired at 2023-11-14T22:13:20Z"},
      {"a statement without expiry is refused", by_next, Holding(3, 1), without_expiry, kRefused,
       IndexProblem::kNotSigned, nullptr,
       "key statement refused: it names no expiry"},
      {"a followed statement lowers a serial above its own", by_next, Holding(kHuge, 1), Statement(4, kFuture),
       kAccepted, IndexProblem::kNone, follows,
       "index serial lowered from 999999999999999999 to 4: the key statement"},
      {"an index below the followed statement's serial stays refused", Text(Index(3, 0), k.next_release.get()),
       Holding(kHuge, 1), Statement(4, kFuture), kRefused, IndexProblem::kOlder, nullptr, nullptr},
      {"an older statement brings no keys back", by_next, Holding(3, 4), Statement(4, kFuture), kRefused,
       IndexProblem::kNotSigned, nullptr, "key statement of serial 4 ignored: the keys held are of serial 4"},
  };
  for (const Case& c : cases) Accept(c);
}

TEST(AcceptIndex, OnlyAnIndexSignedByATrustedKeyBringsPrograms) {
  const Keys& k = TestKeys();
  // The package count is checked too: dropping programs must leave the packages in place.
  const auto programs = [](size_t n) {
    return [n](const IndexAcceptance& a) {
      EXPECT_EQ(a.index.programs.size(), n);
      EXPECT_EQ(a.index.packages.size(), 1u) << "the packages still come";
    };
  };
  // Without keys the installation takes the index but drops its program records, signed or not;
  // only a key the installation holds brings them.
  const Case cases[] = {
      {"an unsigned index, no keys: packages only", Text(WithProgram(Index(5, 0)), nullptr), WithoutKeys(), "",
       kAccepted, IndexProblem::kNone, programs(0),
       "program records ignored: the index is not signed by a key this installation trusts"},
      {"a signed index the installation cannot check: packages only", Text(WithProgram(Index(5, 0)), k.release.get()),
       WithoutKeys(), "", kAccepted, IndexProblem::kNone, programs(0), "program records ignored"},
      {"an index signed by a key the installation holds: programs too", Text(WithProgram(Index(5, 0)), k.release.get()),
       Holding(1, 1), "", kAccepted, IndexProblem::kNone, programs(1), nullptr},
  };
  for (const Case& c : cases) Accept(c);
}

}  // namespace
