/*
 * Table-driven tests of the update downloader's decisions: whether a release index may be used,
 * which packages to fetch and where to resume them, when a delta beats a full package, what a
 * server's range answer means, what to do after each kind of failure, and how a finished transfer
 * is classified. Most tests share the index built by ThreeReleases and loop over a cases array,
 * streaming each case's description into every EXPECT so that a failure names its case. Local
 * state is supplied as LocalPackage values, flags and predicates.
 */
#include "update/download_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

namespace {

// Every byte of the digest is `fill`, so two digests are equal only when their fill bytes are; the
// index and the cases compare such digests instead of real hashes.
Sha256Digest Digest(uint8_t fill) {
  Sha256Digest d;
  d.fill(fill);
  return d;
}

// Describes one file on disk for PlanDownload: either present with a size and an optional recorded
// hash, or not present with partial_bytes of an unfinished download. In the cases, a present file
// with no hash and the published size counts as sound.
LocalPackage Local(bool present, uint64_t size, std::optional<Sha256Digest> sha256 = std::nullopt,
                   uint64_t partial_bytes = 0) {
  LocalPackage local;
  local.present = present;
  local.size = size;
  local.sha256 = sha256;
  local.partial_bytes = partial_bytes;
  return local;
}

// Base 1.0.0, latest 1.0.3 whose manifest names 1.0.1 and 1.0.3; 1.0.2 is
// published but superseded.
ReleaseIndex ThreeReleases() {
  ReleaseIndex index;
  // Serial 5 is the value JudgeIndex and MayLowerSerial weigh against the serial already seen and
  // the keys held.
  index.serial = 5;
  index.base = 10000;
  index.latest = 10003;
  // 10002 is published in packages but left out of needs, so PlanDownload must never fetch it, and
  // a delta made from 10002 is usable only where 10002 is held or fetched first.
  index.needs = {10001, 10003};
  for (VersionNumber v : {10001u, 10002u, 10003u}) {
    // Sizes grow by 1000 per release: 10001 is 1000 bytes, 10002 is 2000 and 10003 is 3000. The
    // digest fill is the version cut to a byte (10001 gives 17, 10003 gives 19), so a case that
    // wants a matching local hash must use the same cast.
    index.packages.push_back({v, "Verpatch" + FiveDigitForm(v) + ".qvk", 1000 * (v - 10000),
                              Digest(static_cast<uint8_t>(v))});
  }
  return index;
}

// A seen serial of 5 equals the index's and passes, while 6 is older unless may_lower is set,
// which lets even a far higher seen serial through. An index is expired only once now is past
// expires, so now 2000 with expires 2000 still passes. A different base is rejected both with and
// without may_lower.
TEST(JudgeIndex, SerialExpiryAndBase) {
  ReleaseIndex index = ThreeReleases();
  index.expires = 2000;
  struct Case {
    VersionNumber base;
    uint64_t seen;
    bool may_lower;
    int64_t now;
    IndexVerdict verdict;
  } cases[] = {
      {10000, 0, false, 1000, IndexVerdict::kUsable},
      {10000, 5, false, 2000, IndexVerdict::kUsable},  // the same index again; expiry is inclusive
      {10000, 6, false, 1000, IndexVerdict::kOlderSerial},
      {10000, 999999999999999999u, true, 1000, IndexVerdict::kUsable},  // the way back after a leaked key
      {10000, 6, true, 2001, IndexVerdict::kExpired},
      {10000, 5, false, 2001, IndexVerdict::kExpired},
      {20000, 0, false, 1000, IndexVerdict::kOtherBase},
      {20000, 6, true, 1000, IndexVerdict::kOtherBase},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeIndex(index, c.base, c.seen, c.may_lower, c.now), c.verdict)
        << c.base << " " << c.seen << " " << c.may_lower << " " << c.now;
  }
  // Zero disables expiry, so even the largest possible now passes.
  index.expires = 0;
  EXPECT_EQ(JudgeIndex(index, 10000, 0, false, INT64_MAX), IndexVerdict::kUsable) << "no expiry";
}

// Per the cases, lowering is allowed only with the second argument true, an expiry set, and the
// index serial 5 not below the third argument: 5 passes and 6 is refused.
TEST(MayLowerSerial, OnlyARootKeyWithAnExpiryAndNotBelowTheKeysHeld) {
  ReleaseIndex index = ThreeReleases();  // serial 5
  index.expires = 2000;
  EXPECT_TRUE(MayLowerSerial(index, true, 5));
  EXPECT_FALSE(MayLowerSerial(index, false, 0)) << "a release key";
  EXPECT_FALSE(MayLowerSerial(index, true, 6)) << "a replayed rotation older than the keys held";
  // Only expires changed since the first call, and a third argument of 0 is not above serial 5, so
  // the missing expiry alone causes this refusal.
  index.expires = 0;
  EXPECT_FALSE(MayLowerSerial(index, true, 0)) << "replayed, it would lower the serial for ever";
}

// Traced with ThreeReleases: a fresh installation fetches 10001 and 10003, 1000 + 3000 = 4000
// bytes. A partial 10003 of 1200 bytes resumes at 1200, leaving 1000 + 1800 = 2800; one of exactly
// 3000 resumes at its end and costs only 10001's 1000; one of 3001, longer than the package,
// restarts at 0. up_to_date needs both nothing to fetch and current equal to latest, so the third
// case, with current 10001, is false.
TEST(PlanDownload, FetchesOnlyWhatTheLatestNeedsAndIsNotSound) {
  const ReleaseIndex index = ThreeReleases();
  struct Case {
    const char* what;
    std::map<VersionNumber, LocalPackage> local;
    VersionNumber current;
    std::vector<VersionNumber> fetched;
    std::vector<uint64_t> resume_from;
    uint64_t bytes;
    bool up_to_date;
  } cases[] = {
      {"a fresh installation: never the superseded 1.0.2", {}, 10000, {10001, 10003}, {0, 0}, 4000, false},
      {"two releases behind, 1.0.1 in place", {{10001, Local(true, 1000)}}, 10001, {10003}, {0}, 3000, false},
      {"everything in place, update.ini behind", {{10001, Local(true, 1000)}, {10003, Local(true, 3000)}}, 10001, {}, {},
       0, false},
      {"everything in place and current", {{10001, Local(true, 1000)}, {10003, Local(true, 3000)}}, 10003, {}, {}, 0,
       true},
      {"a wrong size is damaged", {{10001, Local(true, 999)}, {10003, Local(true, 3000)}}, 10003, {10001}, {0}, 1000,
       false},
      {"a hashed package must match", {{10001, Local(true, 1000, Digest(1))}, {10003, Local(true, 3000, Digest(3))}},
       10003, {10001}, {0}, 1000, false},
      {"a partial file is resumed", {{10003, Local(false, 0, std::nullopt, 1200)}}, 10000, {10001, 10003},
       {0, 1200}, 2800, false},
      {"a whole partial file needs only its checks", {{10003, Local(false, 0, std::nullopt, 3000)}}, 10000,
       {10001, 10003}, {0, 3000}, 1000, false},
      {"a partial file longer than the package starts afresh", {{10003, Local(false, 0, std::nullopt, 3001)}},
       10000, {10001, 10003}, {0, 0}, 4000, false},
  };
  // The hashed case's 10003 gets the digest the index publishes (fill 19) in place of Digest(3),
  // so only 10001 is refetched, because its Digest(1) differs from the published fill 17.
  cases[5].local[10003].sha256 = Digest(static_cast<uint8_t>(10003));
  for (const Case& c : cases) {
    // Answers PlanDownload's per-version lookup from the case's map, and with a
    // default-constructed LocalPackage for any version the map lacks.
    const DownloadPlan plan = PlanDownload(index, c.current, [&c](VersionNumber v) {
      const auto it = c.local.find(v);
      return it == c.local.end() ? LocalPackage() : it->second;
    });
    // Collected into plain vectors so that one EXPECT_EQ checks the whole order of the plan.
    std::vector<VersionNumber> fetched;
    std::vector<uint64_t> resume_from;
    for (const PackageToFetch& f : plan.fetch) {
      fetched.push_back(f.version);
      resume_from.push_back(f.resume_from);
      // Every planned fetch carries the same file name ThreeReleases published for that version.
      EXPECT_EQ(f.file_name, "Verpatch" + FiveDigitForm(f.version) + ".qvk") << c.what;
    }
    EXPECT_EQ(fetched, c.fetched) << c.what;
    EXPECT_EQ(resume_from, c.resume_from) << c.what;
    EXPECT_EQ(plan.bytes_to_fetch, c.bytes) << c.what;
    EXPECT_EQ(plan.up_to_date, c.up_to_date) << c.what;
  }
}

// Each delta is 100 bytes and built from the previous release. A delta from the base applies with
// both flags false, while one from 10002 needs 10002 in the system or fetched first. A partial
// package weighs what is left against the delta: 3000 - 2950 leaves 50, which beats a 100-byte
// delta, while 1000 left does not.
TEST(ChooseDelta, OnlyWhereTheInstallationHoldsTheReleaseItIsMadeFrom) {
  ReleaseIndex index = ThreeReleases();
  // 1.0.1 from the base, 1.0.2 from 1.0.1, 1.0.3 from 1.0.2 (superseded: not needed).
  for (VersionNumber v : {10001u, 10002u, 10003u}) {
    // All deltas share one digest; the cases vary only sources, sizes and resume points.
    index.deltas.push_back({v, v - 1, "Verpatch" + FiveDigitForm(v) + ".qvkd", 100, Digest(1)});
  }
  // The size comes from the index, so a case sets only the version and how much of it is already
  // on disk.
  const auto package = [&](VersionNumber v, uint64_t resume_from) {
    PackageToFetch p;
    p.version = v;
    p.size = index.Find(v)->size;
    p.resume_from = resume_from;
    return p;
  };
  struct Case {
    const char* what;
    PackageToFetch package;
    bool from_in_system, from_fetched_first;
    bool use_delta;
  } cases[] = {
      {"one release behind", package(10003, 0), true, false, true},
      {"from the base: the base archives hold the old copies", package(10001, 0), false, false, true},
      {"two behind, the release between fetched first", package(10003, 0), false, true, true},
      {"two behind, the release between superseded and absent", package(10003, 0), false, false, false},
      {"a partial package with less left than the delta", package(10003, 2950), true, false, false},
      {"a partial package with more left than the delta", package(10003, 2000), true, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseDelta(index, c.package, c.from_in_system, c.from_fetched_first), c.use_delta) << c.what;
  }
  // No delta published, or one that saves less than a tenth of the package.
  index.deltas.pop_back();
  EXPECT_FALSE(ChooseDelta(index, package(10003, 0), true, false));
  // A 2701-byte delta saves 3000 - 2701 = 299, one byte short of a tenth of 3000.
  index.deltas.push_back({10003, 10002, "Verpatch10003.qvkd", 2701, Digest(1)});
  EXPECT_FALSE(ChooseDelta(index, package(10003, 0), true, false));
  // Saving exactly a tenth (3000 - 2700 = 300) is enough.
  index.deltas.back().size = 2700;
  EXPECT_TRUE(ChooseDelta(index, package(10003, 0), true, false));
}

// Per the cases, from the base 10000 nothing more is needed, even without a manifest. Otherwise
// the manifest must be readable and every release it names above the base must be held, while
// entries at or below 10000 count as present through the base archives.
TEST(HoldsDeltaSources, EveryPackageTheFromManifestNamesMustBeThere) {
  using Versions = std::optional<std::vector<int32_t>>;
  // Turns a list of held versions into the predicate HoldsDeltaSources takes. The inner lambda
  // copies the list, so it stays valid after the temporary vector in the call is gone.
  const auto in = [](std::vector<VersionNumber> held) {
    return [held](VersionNumber v) { return std::find(held.begin(), held.end(), v) != held.end(); };
  };
  struct Case {
    const char* what;
    VersionNumber from;
    Versions manifest;
    std::vector<VersionNumber> held;
    bool holds;
  } cases[] = {
      {"from the base: the base archives", 10000, std::nullopt, {}, true},
      {"one behind, all named packages there", 10002, Versions({10001, 10002}), {10001, 10002}, true},
      {"a named package superseded and never fetched", 10002, Versions({10001, 10002}), {10002}, false},
      {"records at or below the base name the base archives", 10002, Versions({0, 9999, 10002}), {10002}, true},
      {"the from package itself missing", 10002, Versions(std::vector<int32_t>{10002}), {10001}, false},
      {"its manifest unreadable", 10002, std::nullopt, {10002}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsDeltaSources(c.from, 10000, c.manifest, in(c.held)), c.holds) << c.what;
  }
}

// DecideResume is given the published size 1000 each time. A 206 is appended only when it has a
// Content-Range that starts at the byte asked for, with a total of 1000 or 0 (unknown). A 200 is
// the whole file, so writing starts over at byte 0. Any other 206, and 416, restart the file,
// while 404 or a redirect's own page is not the file at all.
TEST(DecideResume, EachServerAnswer) {
  struct Case {
    const char* what;
    uint64_t resume_from;
    RangeAnswer answer;
    ResumeAction action;
  } cases[] = {
      {"a first request", 0, {200}, ResumeAction::kWriteFromStart},
      {"the part asked for", 400, {206, true, 400, 1000}, ResumeAction::kAppend},
      {"the part asked for, total unknown", 400, {206, true, 400, 0}, ResumeAction::kAppend},
      {"200 to a range request: the whole file, from its start", 400, {200}, ResumeAction::kWriteFromStart},
      {"416", 400, {416}, ResumeAction::kRestart},
      {"another start", 400, {206, true, 0, 1000}, ResumeAction::kRestart},
      {"another file's total", 400, {206, true, 400, 2000}, ResumeAction::kRestart},
      {"206 without Content-Range", 400, {206}, ResumeAction::kRestart},
      {"206 to a request without range", 0, {206, true, 0, 1000}, ResumeAction::kRestart},
      {"404", 400, {404}, ResumeAction::kNotTheFile},
      {"a redirect's page", 0, {302}, ResumeAction::kNotTheFile},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideResume(c.resume_from, 1000, c.answer), c.action) << c.what;
}

// As the case names show, SourceState is filled by position: the attempt, whether another source
// is left, then the hash failures so far, a Retry-After in seconds (-1: none) and whether the
// range asked for began at byte 0.
TEST(DecideNextStep, TheFailureTable) {
  using K = NextStep::Kind;
  struct Case {
    const char* what;
    Failure failure;
    SourceState state;
    K kind;
    int delay_ms;
  } cases[] = {
      {"refused, first try", Failure::kConnection, {1, true}, K::kRetrySameSource, 1000},
      {"reset, fourth try", Failure::kConnection, {4, true}, K::kRetrySameSource, 8000},
      {"5xx, fifth try: the next mirror", Failure::kServerBusy, {5, true}, K::kNextSource, 0},
      {"5xx, fifth try, no source left", Failure::kServerBusy, {5, false}, K::kGiveUp, 0},
      {"429 with Retry-After", Failure::kServerBusy, {1, true, 0, 7}, K::kRetrySameSource, 7000},
      {"stalled", Failure::kStalled, {1, false}, K::kResume, 0},
      {"stalled again and again", Failure::kStalled, {5, true}, K::kNextSource, 0},
      {"404", Failure::kNotFound, {1, true}, K::kNextSource, 0},
      {"404 at the last source", Failure::kNotFound, {1, false}, K::kGiveUp, 0},
      {"an HTML page", Failure::kNotAPackage, {1, true}, K::kNextSource, 0},
      {"https to http", Failure::kRefusedSource, {1, false}, K::kGiveUp, 0},
      {"416", Failure::kRangeRefused, {1, false}, K::kRestartFile, 0},
      {"416 to a request from byte 0: not a file server", Failure::kRangeRefused, {1, true, 0, -1, true},
       K::kNextSource, 0},
      {"416 to a request from byte 0, no source left", Failure::kRangeRefused, {1, false, 0, -1, true},
       K::kGiveUp, 0},
      {"a wrong hash: once more elsewhere", Failure::kHashMismatch, {1, true, 1}, K::kNextSource, 0},
      {"a wrong hash twice", Failure::kHashMismatch, {1, true, 2}, K::kGiveUp, 0},
      {"a wrong hash, no other source: once more here", Failure::kHashMismatch, {1, false, 1}, K::kRestartFile,
       0},
      {"a wrong hash twice, no other source", Failure::kHashMismatch, {1, false, 2}, K::kGiveUp, 0},
  };
  // Retries of the same source wait 1000 ms doubled per attempt, so attempts 1 and 4 give 1000 and
  // 8000 ms. At the fifth attempt a busy or stalling source is dropped for the next one, or the
  // download gives up when no source is left.
  for (const Case& c : cases) {
    const NextStep step = DecideNextStep(c.failure, c.state);
    EXPECT_EQ(step.kind, c.kind) << c.what;
    EXPECT_EQ(step.delay_ms, c.delay_ms) << c.what;
  }
  // Attempt 10 would wait 1000 x 2^9 = 512000 ms; the cap holds it at 30000.
  EXPECT_EQ(BackoffDelayMs(10, -1), 30000) << "doubling stops at 30 s";
  // A Retry-After of 100000 s is held to 300000 ms, five minutes.
  EXPECT_EQ(BackoffDelayMs(1, 100000), 300000) << "a Retry-After is capped";
}

// ClassifyTransfer gets the libcurl code, the HTTP status, the content type, the bytes received
// and the published size 1000, and nullopt means a good package. Code 28 is a stall when a status
// arrived and a connection failure when none did. The HTML check matches despite letter case and a
// charset parameter, and 999 of 1000 bytes is a package cut short.
TEST(ClassifyTransfer, AnswersAndTransportErrors) {
  struct Case {
    const char* what;
    int curl_code;
    long status;
    const char* type;
    uint64_t bytes;
    std::optional<Failure> failure;
  } cases[] = {
      {"the file", 0, 200, "application/octet-stream", 1000, std::nullopt},
      {"the rest of the file", 0, 206, "", 1000, std::nullopt},
      {"connection refused", 7, 0, "", 0, Failure::kConnection},
      {"reset mid-body", 56, 200, "", 300, Failure::kConnection},
      {"under the speed floor", 28, 200, "", 300, Failure::kStalled},
      {"no answer before the time-out", 28, 0, "", 0, Failure::kConnection},
      {"500", 22, 500, "text/html", 0, Failure::kServerBusy},
      {"429", 22, 429, "", 0, Failure::kServerBusy},
      {"404", 22, 404, "text/html", 0, Failure::kNotFound},
      {"403", 22, 403, "", 0, Failure::kNotFound},
      {"416", 22, 416, "", 400, Failure::kRangeRefused},
      {"an HTML page with 200", 0, 200, "Text/HTML; charset=utf-8", 1000, Failure::kNotAPackage},
      {"short", 0, 200, "", 999, Failure::kNotAPackage},
      {"past the published size", 23, 200, "", 1000, Failure::kNotAPackage},
      {"a redirect to http", 1, 302, "", 0, Failure::kRefusedSource},
      {"a refused certificate", 60, 0, "", 0, Failure::kRefusedSource},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyTransfer(c.curl_code, c.status, c.type, c.bytes, 1000), c.failure) << c.what;
  }
}

}  // namespace
