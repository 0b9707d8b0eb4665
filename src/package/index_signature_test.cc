/*
 * Exercises index signing and checking, trust-record rotation, key statements and the Base64
 * codec. The IndexSignature fixture makes fresh keys for each test: root_ and release_ are
 * trusted, and next_release_ is not until a rotation names it. Texts are signed through
 * SignIndexText, then altered, extended or re-signed, and each result is compared by verdict,
 * role, key id or exact error text. One test checks a key and signature made outside this code,
 * which a round trip through SignIndexText and CheckIndexSignature alone could not show to agree
 * with the standard.
 */
#include "package/index_signature.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/base64.h"

namespace {

// A small index that ends in a line end, as SignIndexText expects of its input. kOpensslRecord
// signs exactly these bytes, so any change to this text makes the external-signature test fail.
const std::string kIndex = "format\t1\nserial\t3\nbase\t1.0.0\nlatest\t1.0.1\nneeds\t1.0.1\n"
                           "package\t1.0.1\tVerpatch10001.qvk\t100\t" + std::string(64, 'a') + "\n";

// Made with the openssl command line, not with our code:
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem
//   openssl pkey -in k.pem -pubout -outform DER | tail -c 65 | base64
//   openssl dgst -sha256 -sign k.pem kIndex | openssl asn1parse -inform DER
// with r and s of the DER signature written as 32 bytes each.
const char kOpensslKey[] = "BKO5EJwUP5dBozH/muIXQ0eTy4N2DoELRiEa0fjfMgdRKTPt8CRv9/KBPwKprJx8UwUJjX0DD7hmdwLgaFc9ACs=";
// The record ends in a single '\n'. The CRLF and no-line-end variants in the external-signature
// test are made by editing that last character.
const char kOpensslRecord[] =
    "signature\t724c4ea599c895e0\tGXMk8J8ba5T1i9BNEjHhs0zMcqMvut5PQATyldhQBJ57rqDS6Lbh+jHLzfJNV4dP3tvBdWkIDS45Z0deawYh+w==\n";

class IndexSignature : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends the test before its body runs if any key cannot be generated. Only root_
  // and release_ go into keys_, so next_release_ serves both as the key a rotation brings in and
  // as the untrusted signer.
  void SetUp() override {
    root_ = EcPrivateKey::Generate();
    release_ = EcPrivateKey::Generate();
    next_release_ = EcPrivateKey::Generate();
    ASSERT_TRUE(root_ && release_ && next_release_);
    keys_.root = {root_->public_key()};
    keys_.release = {release_->public_key()};
  }

  // EXPECT and not ASSERT, because ASSERT_* can only be used in functions returning void. On
  // failure it returns "", and the caller's following verdict check then fails as well.
  std::string Signed(const std::string& text, const EcPrivateKey& key) {
    const std::optional<std::string> out = SignIndexText(text, key);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
  }

  std::unique_ptr<EcPrivateKey> root_, release_, next_release_;
  TrustedKeys keys_;
};

// Flips the lowest and the highest bit of each byte in turn, over the index bytes and the
// signature record alike. The verdict may be any refusal but must never be kValid.
TEST_F(IndexSignature, EveryChangedByteOfIndexOrRecordIsRefused) {
  const std::string text = Signed(kIndex, *release_);
  const SignatureCheck good = CheckIndexSignature(text, keys_);
  ASSERT_EQ(good.verdict, SignatureVerdict::kValid);
  EXPECT_EQ(good.role, KeyRole::kRelease);
  EXPECT_EQ(good.key_id, KeyId(release_->public_key()));
  for (size_t i = 0; i < text.size(); ++i) {
    for (uint8_t change : {0x01, 0x80}) {
      std::string bad = text;
      bad[i] = static_cast<char>(bad[i] ^ change);
      EXPECT_NE(CheckIndexSignature(bad, keys_).verdict, SignatureVerdict::kValid)
          << "byte " << i << " ^ " << int{change} << " of\n" << text;
    }
  }
}

// The record was made from kIndex by an external tool. Verifying it shows that CheckIndexSignature
// reads the key text, the key id and the r || s layout as that tool writes them.
TEST_F(IndexSignature, ASignatureMadeByTheOpensslCommandLineVerifies) {
  TrustedKeys keys;
  EcPublicKey key;
  ASSERT_TRUE(ParsePublicKeyText(kOpensslKey, &key));
  EXPECT_EQ(KeyId(key), "724c4ea599c895e0");
  keys.release = {key};
  EXPECT_EQ(CheckIndexSignature(kIndex + kOpensslRecord, keys).verdict, SignatureVerdict::kValid);
  // CRLF after the record, and none at all, are the same record.
  std::string crlf = kIndex + kOpensslRecord;
  // Inserts '\r' just before the final '\n', which turns the record's line end into CRLF.
  crlf.insert(crlf.size() - 1, "\r");
  EXPECT_EQ(CheckIndexSignature(crlf, keys).verdict, SignatureVerdict::kValid);
  // sizeof kOpensslRecord counts the terminating NUL. Taking sizeof - 2 characters therefore drops
  // both the NUL and the '\n', which leaves a record with no line end.
  const std::string bare = kIndex + std::string(kOpensslRecord, sizeof kOpensslRecord - 2);
  EXPECT_EQ(CheckIndexSignature(bare, keys).verdict, SignatureVerdict::kValid);
}

TEST_F(IndexSignature, EachRefusalSaysWhy) {
  const std::string by_release = Signed(kIndex, *release_);
  // Everything Signed appended after kIndex, which is the signature line together with its line
  // end.
  const std::string record = by_release.substr(kIndex.size());
  // Each case changes one thing about a valid text. "record inside" puts the record before a
  // repeated package line, "short signature" cuts the end of the Base64 field and re-pads it, and
  // the bare cases end the text with just the record's name, optionally followed by CR or CRLF,
  // where no tab follows.
  const struct {
    const char* name;
    std::string text;
    SignatureVerdict verdict;
  } cases[] = {
      {"unsigned", kIndex, SignatureVerdict::kUnsigned},
      {"unknown key", Signed(kIndex, *next_release_), SignatureVerdict::kUnknownKey},
      {"second record", by_release + record, SignatureVerdict::kSecondSignature},
      {"record inside", kIndex + record + kIndex.substr(kIndex.find("package")), SignatureVerdict::kNotLast},
      {"comment after", by_release + "# more\n", SignatureVerdict::kNotLast},
      {"two line ends after", by_release + "\n", SignatureVerdict::kNotLast},
      {"no key id", kIndex + "signature\t" + record.substr(record.rfind('\t') + 1), SignatureVerdict::kMalformed},
      {"short signature", kIndex + record.substr(0, record.size() - 6) + "==\n", SignatureVerdict::kMalformed},
      {"upper-case key id", kIndex + "signature\t" + [&] {
         // KeyId writes lower-case hex, as the external key's id shows, so the same id in upper
         // case must be refused as malformed rather than read as another key.
         std::string id = KeyId(release_->public_key());
         for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return id;
       }() + record.substr(record.rfind('\t')), SignatureVerdict::kMalformed},
      {"empty record", kIndex + "signature\n", SignatureVerdict::kMalformed},
      {"bare record at the end", kIndex + "signature", SignatureVerdict::kMalformed},
      {"bare record and CR", kIndex + "signature\r", SignatureVerdict::kMalformed},
      {"bare record and CRLF", kIndex + "signature\r\n", SignatureVerdict::kMalformed},
      {"bare record alone", "signature", SignatureVerdict::kMalformed},
  };
  for (const auto& c : cases) {
    // A buffer of exactly the text's size, so that a read past it is caught.
    const std::unique_ptr<char[]> exact(new char[c.text.size()]);
    // Heap memory of exactly size() bytes has nothing after it, while a std::string keeps a NUL
    // past its end. A read one byte too far is therefore left to a memory checker to catch instead
    // of landing silently on that NUL.
    std::copy(c.text.begin(), c.text.end(), exact.get());
    EXPECT_EQ(CheckIndexSignature(std::string_view(exact.get(), c.text.size()), keys_).verdict, c.verdict)
        << c.name;
  }
  // Without keys nothing is trusted.
  EXPECT_EQ(CheckIndexSignature(by_release, TrustedKeys()).verdict, SignatureVerdict::kUnknownKey);
}

TEST_F(IndexSignature, OnlyARootKeyRotatesAndTheOldReleaseKeyIsRefusedAfter) {
  // A rotation index: kIndex plus one trust record naming next_release_ for the release role. It
  // is signed below first by a release key and then by a root key.
  std::string rotation = kIndex + "trust\trelease\t" + PublicKeyText(next_release_->public_key()) + "\n";
  ReleaseIndex parsed;
  std::string error;

  // Signed by the release key: readable, but its trust records are refused.
  const std::string by_release = Signed(rotation, *release_);
  SignatureCheck check = CheckIndexSignature(by_release, keys_);
  ASSERT_EQ(check.verdict, SignatureVerdict::kValid);
  ASSERT_TRUE(ParseReleaseIndex(by_release, &parsed, &error)) << error;
  // The release-signed index parses and its signature is valid, but its trust records must not be
  // carried out.
  EXPECT_FALSE(TrustRecordsAllowed(parsed, check));

  // Signed by the root key: adopted.
  const std::string by_root = Signed(rotation, *root_);
  check = CheckIndexSignature(by_root, keys_);
  ASSERT_EQ(check.verdict, SignatureVerdict::kValid);
  EXPECT_EQ(check.role, KeyRole::kRoot);
  ASSERT_TRUE(ParseReleaseIndex(by_root, &parsed, &error)) << error;
  ASSERT_TRUE(TrustRecordsAllowed(parsed, check));
  // Only release records are present, so the release keys are replaced wholesale and the root keys
  // are kept.
  const TrustedKeys after = KeysAfter(keys_, parsed);
  EXPECT_EQ(after.root, keys_.root);  // no root records: the root keys stay
  EXPECT_EQ(after.release, std::vector<EcPublicKey>{next_release_->public_key()});

  // After the rotation the old release key counts as unknown, the new one verifies, and the root
  // key still signs ordinary indexes.
  EXPECT_EQ(CheckIndexSignature(Signed(kIndex, *release_), after).verdict, SignatureVerdict::kUnknownKey);
  EXPECT_EQ(CheckIndexSignature(Signed(kIndex, *next_release_), after).verdict, SignatureVerdict::kValid);
  EXPECT_EQ(CheckIndexSignature(Signed(kIndex, *root_), after).verdict, SignatureVerdict::kValid);

  // An index without trust records needs no role.
  ASSERT_TRUE(ParseReleaseIndex(kIndex, &parsed, &error));
  // A default SignatureCheck is kUnsigned, yet an index with no trust records is still allowed,
  // because the root requirement applies only when trust records are present.
  EXPECT_TRUE(TrustRecordsAllowed(parsed, SignatureCheck()));
}

TEST_F(IndexSignature, AKeyStatementReadsBackAndRefusesWhatIsNotOne) {
  KeyStatement statement;
  statement.serial = 7;
  statement.expires = 1893456000;  // 2030-01-01T00:00:00Z
  statement.trust_root = {root_->public_key()};
  statement.trust_release = {release_->public_key(), next_release_->public_key()};
  const std::string text = Signed(FormatKeyStatement(statement), *root_);
  // The expiry must come out in the YYYY-MM-DDTHH:MM:SSZ form on a line of its own.
  EXPECT_NE(text.find("\nexpires\t2030-01-01T00:00:00Z\n"), std::string::npos) << text;
  const SignatureCheck check = CheckIndexSignature(text, keys_);
  EXPECT_EQ(check.verdict, SignatureVerdict::kValid);
  EXPECT_EQ(check.role, KeyRole::kRoot);
  KeyStatement read;
  std::string error;
  ASSERT_TRUE(ParseKeyStatement(text, &read, &error)) << error;
  EXPECT_EQ(read.serial, 7u);
  EXPECT_EQ(read.expires, statement.expires);
  EXPECT_EQ(read.trust_release, statement.trust_release);

  const std::string head = "format\t1\nserial\t1\nexpires\t2030-01-01T00:00:00Z\n";
  const std::string root_line = "trust\troot\t" + PublicKeyText(root_->public_key()) + "\n";
  const std::string release_line = "trust\trelease\t" + PublicKeyText(release_->public_key()) + "\n";
  // The single error shared by statements that lack a serial or the keys of either role.
  const std::string whole = "a key statement names its serial and the keys of both roles";
  std::string too_many = head + root_line;
  for (size_t i = 0; i <= kMaxKeysPerRole; ++i) too_many += release_line;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"serial\t1\n", "line 1: not a key statement of format 1"},
      {"format\t1\nexpires\t2030-01-01T00:00:00Z\n" + root_line + release_line, whole},
      {head + root_line, whole},
      {"format\t1\nserial\tx\n", "line 2: the serial is not a decimal number of 1 to 18 digits"},
      {"format\t1\nserial\t1000000000000000000\n", "line 2: the serial is not a decimal number of 1 to 18 digits"},
      {"format\t1\nserial\t1\nexpires\t2030-01-01\n", "line 3: the expiry is not a time YYYY-MM-DDTHH:MM:SSZ"},
      {head + "expires\t2031-01-01T00:00:00Z\n", "line 4: not a record of a key statement"},
      {head + "base\t1.0.0\n", "line 4: not a record of a key statement"},
      {head + root_line + "signature\ta\tb\n" + release_line, "line 6: a record after the signature record"},
      {too_many, "line 21: more than 16 keys"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseKeyStatement(c.text, &read, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // read still holds the first, successful parse, so every failing call above must have left the
  // statement untouched.
  EXPECT_EQ(read.serial, 7u) << "a refused statement changes nothing";
  // One without expiry reads (qvk compares its keys); players refuse it.
  ASSERT_TRUE(ParseKeyStatement("format\t1\nserial\t1\n" + root_line + release_line, &read, &error)) << error;
  EXPECT_EQ(read.expires, 0);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  const uint8_t kBytes[] = {0xf0, 0x0f, 0xff, 0x00, 0x80, 0x7f};
  // n runs from 0 to 6 bytes, which covers the empty input and every remainder modulo 3, and so
  // every padding form.
  for (size_t n = 0; n <= sizeof kBytes; ++n) {
    const std::vector<uint8_t> bytes(kBytes, kBytes + n);
    const std::string text = Base64Encode(bytes.data(), n);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("foob"), 4), "Zm9vYg==");
  // Refused inputs: a missing pad, pad bits that are not zero (Zm9vYh== differs from Zm9vYg== only
  // in bits a decoder drops), a space, padding in the middle or at the front, data after the
  // padding, and a character outside the standard alphabet.
  for (const char* bad : {"Zm9vYg=", "Zm9vYh==", "Zm9v Yg==", "Zg=a", "=AAA", "Zm9vYg==AAAA", "Zm-v"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
