// qvk index: the release index of a folder of packages, "packages.txt".
#include "qvk/qvk_index.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/file_names.h"
#include "base/program_version.h"
#include "package/decimal_number.h"
#include "package/delta_format.h"
#include "package/index_signature.h"
#include "package/patch_list.h"
#include "package/release_index.h"
#include "qvk/qvk_keys.h"
#include "qvk/qvk_verify_package.h"
#include "update/package_check.h"

namespace fs = std::filesystem;

namespace {

// The versions the package's manifest names, as the launcher's worker reads them.
bool ManifestVersions(const fs::path& package, std::vector<int32_t>* versions) {
  // Fails when the archive does not open, PatchList.txt cannot be read from it, or the worker-mode
  // parse refuses it; the parsed index is dropped and only the versions are kept.
  QvkArchivePtr archive(QvkOpen(package.u16string().c_str()));
  std::string text;
  PatchListIndex index;
  return archive && QvkReadAll(archive.get(), u"PatchList.txt", &text) == 0 &&
         ParsePatchList(std::move(text), PatchListMode::kWorker, &index, versions);
}

// The key that signs, the keys that say its role, and the trust records.
struct Signing {
  // Null until --sign names a readable private key; later steps test it to tell a signed run from
  // an unsigned one.
  std::unique_ptr<EcPrivateKey> key;
  TrustedKeys known;       // from --keys or trust.ini beside the key; may be empty
  std::string known_from;  // where they were read
};

// Reads --sign, --keys, --trust-root and --trust-release into `signing` and
// `index`; refuses whatever would make players refuse the index or lock them out.
std::optional<int> PrepareSigning(const Options& options, Signing* signing, ReleaseIndex* index) {
  // Every --trust-root and --trust-release adds one key, in command-line order, repeats included.
  // One unparseable value fails the command before --sign is looked at.
  for (const auto& [name, value] : options.values) {
    if (name != u"trust-root" && name != u"trust-release") continue;
    EcPublicKey key;
    if (!ParsePublicKeyText(U8(value), &key)) {
      return Fail("--" + U8(name) + "=" + U8(value) + ": not a public key (base64 of 65 bytes, as qvk keygen prints)");
    }
    (name == u"trust-root" ? index->trust_root : index->trust_release).push_back(key);
  }
  // Any trust key given makes this index a rotation, which only a signed run may carry.
  const bool rotates = !index->trust_root.empty() || !index->trust_release.empty();
  if (!options.Has(u"sign")) {
    if (rotates) return Fail("--trust-root and --trust-release need --sign with the root key");
    return std::nullopt;
  }
  const fs::path key_file(options.Value(u"sign"));
  std::string error;
  signing->key = ReadPrivateKey(key_file, &error);
  if (!signing->key) return Fail("--sign: " + error);
  std::error_code ec;
  // The list defaults to kTrustFile beside the private key. --keys replaces it even when that file
  // exists, and with neither the known keys stay empty. A failed existence check counts as no
  // file.
  fs::path keys_file = key_file.parent_path() / kTrustFile;
  if (options.Has(u"keys")) {
    keys_file = fs::path(options.Value(u"keys"));
  } else if (!fs::exists(keys_file, ec)) {
    keys_file.clear();
  }
  if (!keys_file.empty()) {
    if (!ReadTrustedKeys(keys_file, &signing->known, &error)) return Fail("--keys: " + error);
    signing->known_from = PathText(keys_file);
  }
  const EcPublicKey& signer = signing->key->public_key();
  const auto in = [&](const std::vector<EcPublicKey>& keys) {
    return std::find(keys.begin(), keys.end(), signer) != keys.end();
  };
  // Without a list the run only warns and goes on signing; a rotation is refused below.
  if (keys_file.empty()) {
    Warn("no trust.ini beside " + PathText(key_file) + " and no --keys: qvk cannot check that players trust "
         "this key");
  }
  // The signer has to be in one of the two lists; its role does not matter for this check.
  if (!keys_file.empty() && !in(signing->known.root) && !in(signing->known.release)) {
    return Fail("the key of " + PathText(key_file) + " (id " + KeyId(signer) + ") is not among the keys of " +
                signing->known_from + ": players would refuse the index");
  }
  if (rotates) {
    // A key's role is not in the key itself: only the operator's list tells.
    if (keys_file.empty()) {
      return Fail("trust records must be signed by a root key, and qvk cannot tell a key's role by itself: "
                  "name the keys with --keys=trust.ini (written by qvk keygen) or --keys=INSTALLATION");
    }
    // A rotation needs the signer among the root keys of the list; one in the release list only is
    // refused.
    if (!in(signing->known.root)) {
      return Fail("the key of " + PathText(key_file) + " is a release key in " + signing->known_from +
                  ": only a root key may sign trust records; players would refuse the index");
    }
    // Only a non-empty --trust-root list that leaves out the signer draws this warning, and it
    // does not stop the run.
    if (!index->trust_root.empty() &&
        std::find(index->trust_root.begin(), index->trust_root.end(), signer) == index->trust_root.end()) {
      Warn("after this index players trust only the root keys it names, not the one signing it: "
           "keep the new root key's private file offline and at hand");
    }
  }
  return std::nullopt;
}

// Records the program at `file` (launcher.exe or downloader.exe) with the
// file version of its version resource, and copies it into `dir` under its
// served name, which carries its hash: a cache may keep it for ever.
std::optional<int> AddProgram(const fs::path& file, const fs::path& dir, ReleaseIndex* index) {
  IndexedProgram p;
  // Only the bare file name is kept, so --program=build/launcher.exe records launcher.exe.
  p.installed_name = PathText(file.filename());
  if (std::find(std::begin(kUpdatablePrograms), std::end(kUpdatablePrograms), p.installed_name) ==
      std::end(kUpdatablePrograms)) {
    return Fail("--program=" + PathText(file) + ": only launcher.exe and downloader.exe update themselves");
  }
  // Each program name may appear once per index.
  for (const IndexedProgram& seen : index->programs) {
    if (seen.installed_name == p.installed_name) return Fail("--program: " + p.installed_name + " named twice");
  }
  // Players never replace a program by one of a lower version: without one
  // they could not tell.
  std::string problem;
  p.version = ReadProgramVersionOfFile(file, &problem);
  if (!p.version) {
    return Fail("--program=" + PathText(file) + ": no file version to record (" + problem +
                "); build it with a VERSIONINFO resource, FILEVERSION a,b,c,d");
  }
  // The index records the given file's size and hash. The served copy is compared by hash alone.
  if (!HashFile(file, &p.size, &p.sha256)) return Fail("--program=" + PathText(file) + ": cannot be read");
  if (p.size > kMaxProgramBytes) return Fail("--program=" + PathText(file) + ": larger than 256 MiB");
  p.served_name = ServedProgramName(p.installed_name, p.sha256);
  const fs::path served = dir / p.served_name;
  uint64_t size = 0;
  Sha256Digest digest;
  std::error_code ec;
  // A served file already there with the same hash is left untouched. Otherwise the program is
  // copied to a .tmp first and renamed over the served name, so a broken copy never sits under
  // that name. A failed existence check counts as absent.
  if (!fs::exists(served, ec) || !HashFile(served, &size, &digest) || digest != p.sha256) {
    fs::path tmp = served;
    tmp += ".tmp";
    fs::copy_file(file, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, served, ec);
    if (ec) {
      // Removal reuses ec and its result is ignored; the failure is reported either way.
      fs::remove(tmp, ec);
      return Fail(PathText(served) + ": cannot be written");
    }
  }
  index->programs.push_back(std::move(p));
  return std::nullopt;
}

// Records the delta beside a package. A delta made for an earlier build of
// the package would fail every player who fetches it: refused.
std::optional<int> AddDelta(const fs::path& file, const IndexedPackage& package, ReleaseIndex* index) {
  const std::string name = PathText(file.filename());
  // Appended to every refusal below.
  const std::string again = "; make it again with qvk patch --delta or remove it";
  DeltaHeader header;
  std::string error;
  // An unreadable or malformed header fails with the reader's own error text.
  if (!ReadDeltaHeader(file, &header, &error)) return Fail(name + ": " + error + again);
  if (header.version != package.version) {
    return Fail(name + ": a delta of version " + IndexVersionText(header.version) + again);
  }
  // These are the size and hash the caller computed for this package just before; either one
  // differing means the delta was built against other bytes.
  if (header.package_size != package.size || header.package_sha256 != package.sha256) {
    return Fail(name + " was made for another " + package.file_name + again);
  }
  // The starting version must be at least the base and below the package's own version. A delta
  // from the package's own version, or from below the base, is refused.
  if (header.from < index->base || header.from >= package.version) {
    return Fail(name + ": made from version " + IndexVersionText(header.from) + ", not between the base " +
                IndexVersionText(index->base) + " and " + IndexVersionText(package.version) + again);
  }
  IndexedDelta d;
  d.version = header.version;
  d.from = header.from;
  d.file_name = name;
  // The size and hash recorded are those of the delta file itself.
  if (!HashFile(file, &d.size, &d.sha256)) return Fail(name + ": cannot be read");
  index->deltas.push_back(std::move(d));
  return std::nullopt;
}

// A key statement lasts a year unless the operator says otherwise: long
// enough for players who are away, short enough that a replayed one stops.
constexpr int kKeyStatementDays = 365;

// Reads option `name`, a number of days from `now` or a time
// YYYY-MM-DDTHH:MM:SSZ, into `expires`; refuses a time already past.
std::optional<int> ReadExpiry(const Options& options, const char16_t* name, int64_t now, int64_t* expires) {
  const std::string option = "--" + U8(name);
  const std::string text = U8(options.Value(name));
  // Plain digits, at most five and above zero, are days: --expires=30 gives now + 30 × 86400 = now
  // + 2,592,000 seconds. Anything else, including "0", "00000" and an empty value, goes to
  // ParseUtcTime.
  if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos &&
      std::stoi(text) > 0) {
    *expires = now + int64_t{86400} * std::stoi(text);
  } else if (!ParseUtcTime(text, expires)) {
    return Fail(option + ": neither a number of days (1 to 99999) nor a time YYYY-MM-DDTHH:MM:SSZ");
  }
  // A time equal to now counts as past too.
  if (*expires <= now) return Fail(option + "=" + text + ": already past; every player would refuse it");
  return std::nullopt;
}

// Writes `text` to `path` through a temporary file beside it.
bool WriteReplacing(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::path tmp = path;
  tmp += ".tmp";
  // An existing .tmp is truncated. The rename is tried only when writing and closing both
  // succeeded; on any failure the .tmp is removed and the target is not renamed over.
  std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
  o.write(text.data(), static_cast<std::streamsize>(text.size()));
  o.close();
  if (o) fs::rename(tmp, path, ec);
  if (!o || ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// The key statement of the keys after a rotation, signed by the root key
// that signs the rotation, and verified as players verify it.
std::optional<std::string> SignedKeyStatement(const Signing& signing, const ReleaseIndex& index, int64_t expires) {
  KeyStatement statement;
  // The statement lists the keys as they stand after this index's trust records apply, not the
  // keys known now.
  const TrustedKeys after = KeysAfter(signing.known, index);
  statement.serial = index.serial;
  statement.expires = expires;
  statement.trust_root = after.root;
  statement.trust_release = after.release;
  const std::optional<std::string> text = SignIndexText(FormatKeyStatement(statement), *signing.key);
  KeyStatement check;
  std::string error;
  // It is checked against the keys known before the rotation, as a player who has not yet followed
  // it would check it. A signature that cannot be made, a verdict other than kValid, or text that
  // does not parse back gives nullopt.
  if (!text || CheckIndexSignature(*text, signing.known).verdict != SignatureVerdict::kValid ||
      !ParseKeyStatement(*text, &check, &error)) {
    return std::nullopt;
  }
  return text;
}

// The key statement already published must name the keys qvk signs by:
// a rotation built on a stale trust.ini would hand late players dropped keys.
// One that players refuse soon, unless this index renews it, is worth a
// warning: players who missed a rotation can follow it only through it.
std::optional<int> CheckPublishedStatement(const fs::path& file, const Signing& signing, bool renews, int64_t now) {
  std::error_code ec;
  // Nothing is checked for an unsigned run, an empty key list, or a folder without keys.txt; a
  // failed existence check counts as absent.
  if (!signing.key || signing.known.empty() || !fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as empty and is refused below.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KeyStatement statement;
  std::string error;
  const SignatureCheck check = CheckIndexSignature(text, signing.known);
  // It must verify with a root key of the list and name the same root and release keys in the same
  // order, since whole vectors are compared.
  if (check.verdict != SignatureVerdict::kValid || check.role != KeyRole::kRoot ||
      !ParseKeyStatement(text, &statement, &error) || statement.trust_root != signing.known.root ||
      statement.trust_release != signing.known.release) {
    return Fail(PathText(file) + " does not name the keys of " + signing.known_from +
                ": put the [trust] section of the last rotation in it first; nothing written");
  }
  constexpr int64_t kWarnDays = 30;
  // A statement expiring within 30 days, already expired, or with expiry 0 draws a warning. A
  // rotation in this run rewrites keys.txt, so then it does not warn.
  if (!renews && statement.expires < now + kWarnDays * 86400) {
    const std::string when = statement.expires == 0   ? "names no expiry"
                             : statement.expires < now ? "expired at " + FormatUtcTime(statement.expires)
                                                       : "expires at " + FormatUtcTime(statement.expires);
    Warn(PathText(file) + " " + when + ": players refuse it then; renew it with the root key "
         "(--trust-root and --trust-release naming the keys it names)");
  }
  return std::nullopt;
}

}  // namespace

int IndexCommand(const Operands& args, const Options& options) {
  // Exactly one operand, the folder, and both --serial and --base are required; anything else is a
  // usage error.
  if (args.size() != 1 || !options.Has(u"serial") || !options.Has(u"base")) return kWrongUsage;
  const std::u16string unknown =
      options.FirstUnknown({u"serial", u"base", u"expires", u"mirror", u"sign", u"keys", u"trust-root",
                            u"trust-release", u"keys-expires", u"program"});
  // Refused before anything is read, so a mistyped --program or --sign cannot produce an index
  // without it.
  if (!unknown.empty()) return Fail("--" + U8(unknown) + ": no such option of qvk index; nothing written");
  const fs::path dir(args[0]);
  ReleaseIndex index;
  const std::string serial = U8(options.Value(u"serial"));
  if (!ParseSerial(serial, &index.serial)) return Fail("--serial: not a decimal number of 1 to 18 digits");
  index.base = ParseVersionText(options.Value(u"base"));
  // The base must format back to exactly the text given; a base that parses to 0, or is spelled
  // otherwise than IndexVersionText prints it, is refused.
  if (index.base == 0 || IndexVersionText(index.base) != U8(options.Value(u"base"))) {
    return Fail("--base: not a version M.m.b");
  }
  // One clock reading serves every expiry set and checked in this run.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (options.Has(u"expires")) {
    if (const std::optional<int> failed = ReadExpiry(options, u"expires", now, &index.expires)) return *failed;
  }
  // Default: 365 × 86400 = 31,536,000 seconds from now.
  int64_t keys_expire = now + int64_t{86400} * kKeyStatementDays;
  if (options.Has(u"keys-expires")) {
    // keys.txt is written only for a rotation, so its expiry is refused without one.
    if (!options.Has(u"trust-root") && !options.Has(u"trust-release")) {
      return Fail("--keys-expires: only with --trust-root or --trust-release, which write keys.txt");
    }
    if (const std::optional<int> failed = ReadExpiry(options, u"keys-expires", now, &keys_expire)) return *failed;
  }
  for (const auto& [name, value] : options.values) {
    // Mirrors keep their command-line order; repeats are kept.
    if (name == u"mirror") index.mirrors.push_back(U8(value));
  }
  Signing signing;
  // PrepareSigning also puts the trust keys into the index, so rotates can be known only after it.
  if (const std::optional<int> failed = PrepareSigning(options, &signing, &index)) return *failed;
  const bool rotates = !index.trust_root.empty() || !index.trust_release.empty();
  // Checked before any file is written: a refusal here leaves the folder untouched.
  if (const std::optional<int> failed = CheckPublishedStatement(dir / "keys.txt", signing, rotates, now)) {
    return *failed;
  }

  // The index only grows: a serial at or below the published one would be
  // refused by every player who has seen that one.
  const fs::path out = dir / "packages.txt";
  std::error_code ec;
  if (fs::exists(out, ec)) {
    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReleaseIndex previous;
    std::string error;
    if (!ParseReleaseIndex(text, &previous, &error)) {
      return Fail(PathText(out) + " is not a release index (" + error +
                  "): its serial cannot be checked; move it away first");
    }
    // With a published serial of 41, --serial=41 is refused and 42 passes.
    if (index.serial <= previous.serial) {
      return Fail(PathText(out) + " has serial " + std::to_string(previous.serial) +
                  ": --serial must be above it");
    }
    // With an empty key list the check can only tell whether a signature is present; any verdict
    // but kUnsigned means the previous index carries one.
    if (!signing.key && CheckIndexSignature(text, TrustedKeys()).verdict != SignatureVerdict::kUnsigned) {
      return Fail(PathText(out) + " is signed: players with keys would refuse an unsigned one; sign it with --sign");
    }
  }

  std::vector<std::pair<VersionNumber, fs::path>> files;  // by version
  std::vector<VersionNumber> delta_files;
  // The loop stops at the first listing error, reported after it. A file counts as a delta or a
  // package only when its name is exactly DeltaFileName or PackageFileName of the number parsed
  // from it; other files are skipped.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<VersionNumber> v = PatchPackageNumber(it->path().filename().u16string());
    if (v && it->path().filename() == DeltaFileName(*v)) delta_files.push_back(*v);
    if (!v || it->path().filename() != PackageFileName(*v)) continue;
    // The number must format back to itself; a package whose number is no M.m.b version is refused
    // rather than skipped.
    if (ParseVersionText(IndexVersionText(*v)) != *v) {
      return Fail(PathText(it->path().filename()) + ": its number is no version M.m.b");
    }
    files.emplace_back(*v, it->path());
  }
  if (ec) return Fail(PathText(dir) + ": cannot be listed");
  if (files.empty()) return Fail(PathText(dir) + ": no package Verpatch<n>.qvk");
  // Ascending by version: packages are recorded in this order, and the last one is the latest.
  std::sort(files.begin(), files.end());
  for (const auto& [version, file] : files) {
    const std::string name = PathText(file.filename());
    IndexedPackage p;
    p.version = version;
    p.file_name = name;
    // One package at or below the base stops the whole command.
    if (!HeldInPatchPackage(p.version, index.base)) {
      return Fail(name + ": not above the base version " + IndexVersionText(index.base));
    }
    const VerifyResult verified = VerifyPackageFile(file.u16string(), &dir, index.base, 0);
    if (!verified.opened) return Fail(name + ": cannot open");
    // Every problem is printed before the single failure, so the operator sees all of them at
    // once.
    for (const std::string& problem : verified.problems) Warn(name + ": " + problem);
    if (!verified.problems.empty()) return Fail(name + ": does not verify; nothing written");
    // Hashed before AddDelta, which compares the delta's header with exactly this size and hash.
    if (!HashFile(file, &p.size, &p.sha256)) return Fail(name + ": cannot be read");
    // A delta is looked at only when its package is in the folder.
    if (std::find(delta_files.begin(), delta_files.end(), version) != delta_files.end()) {
      if (const std::optional<int> failed = AddDelta(dir / DeltaFileName(version), p, &index)) return *failed;
    }
    index.packages.push_back(std::move(p));
  }
  for (VersionNumber v : delta_files) {
    // A delta whose version has no indexed package is only warned about and left out of the index.
    if (!index.Find(v)) Warn(DeltaFileName(v) + ": no package " + PackageFileName(v) + " beside it; not listed");
  }
  // files is non-empty and sorted, so this is the highest version found.
  index.latest = index.packages.back().version;
  std::vector<int32_t> versions;
  // Only the highest package's manifest is read; it decides which packages are needed.
  if (!ManifestVersions(files.back().second, &versions)) {
    return Fail(index.packages.back().file_name + ": no PatchList.txt the launcher reads");
  }
  index.needs = NeededPackages(index.latest, versions, index.base);
  // Programs are added after the packages, in command-line order; each one is copied into the
  // folder as it is added.
  for (const auto& [name, value] : options.values) {
    if (name != u"program") continue;
    if (const std::optional<int> failed = AddProgram(fs::path(value), dir, &index)) return *failed;
  }

  // Read back before it is written: what players will check and parse.
  std::string text = FormatReleaseIndex(index);
  // Stays empty for an unsigned run, which the summary then reports as "not signed".
  std::string signed_by;
  if (signing.key) {
    const std::optional<std::string> with_signature = SignIndexText(text, *signing.key);
    if (!with_signature) return Fail("the index cannot be signed");
    text = *with_signature;
    TrustedKeys players = signing.known;
    // Without a key list the signer is taken as a release key, so the check still proves the
    // signature matches the text.
    if (players.empty()) players.release.push_back(signing.key->public_key());
    const SignatureCheck verified = CheckIndexSignature(text, players);
    if (verified.verdict != SignatureVerdict::kValid) {
      return Fail("the signed index does not verify (" + DescribeSignature(verified, players) + "); nothing written");
    }
    // Without a key list only the key id is printed, since there are no roles to describe.
    signed_by = signing.known.empty() ? "signed by key " + verified.key_id : DescribeSignature(verified, players);
  }
  ReleaseIndex check;
  std::string error;
  // The final text, signed or not, must parse back as a release index.
  if (!ParseReleaseIndex(text, &check, &error)) return Fail("the index would be refused: " + error);
  const fs::path statement_file = dir / "keys.txt";
  // keys.txt is replaced before packages.txt: if it fails, packages.txt is left as it was; if
  // packages.txt then fails, the new keys.txt stays.
  if (rotates) {
    const std::optional<std::string> statement = SignedKeyStatement(signing, index, keys_expire);
    if (!statement) return Fail("the key statement cannot be signed or does not verify; nothing written");
    if (!WriteReplacing(statement_file, *statement)) return Fail(PathText(statement_file) + ": cannot be written");
  }
  if (!WriteReplacing(out, text)) return Fail(PathText(out) + ": cannot be written");
  // The count in parentheses is of packages listed with a delta; none gives an empty string.
  const std::string deltas = index.deltas.empty() ? "" : " (" + std::to_string(index.deltas.size()) + " with a delta)";
  std::printf("%s: serial %s, latest %s needs %zu of %zu packages%s, %s\n", PathText(out).c_str(), serial.c_str(),
              IndexVersionText(index.latest).c_str(), index.needs.size(), index.packages.size(), deltas.c_str(),
              signed_by.empty() ? "not signed" : signed_by.c_str());
  // Printed whenever any delta is listed in this index.
  if (!index.deltas.empty()) {
    std::printf("note: a downloader.exe older than delta records refuses this index; publish deltas once\n"
                "players' downloader.exe reads them (a program record of an earlier index brings the new one)\n");
  }
  if (rotates) {
    std::printf("%s: the keys players trust from now on, signed by the root key, until %s. Upload it beside\n"
                "packages.txt and leave it there: players who miss this index follow the rotation through it.\n"
                "Renew it before then. Put this section in %s and in the updatecfg.ini of the next full client:\n%s",
                PathText(statement_file).c_str(), FormatUtcTime(keys_expire).c_str(),
                fs::is_directory(fs::path(signing.known_from)) ? "trust.ini" : signing.known_from.c_str(),
                TrustSection(KeysAfter(signing.known, index), index.serial).c_str());
  }
  return 0;
}
