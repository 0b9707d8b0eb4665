/*
 * Checks the key text round trip and the list parser. A known key must parse and print back
 * unchanged, while near misses of it must fail. Lists may mix spaces and tabs. A bad word is named
 * in the error, and a list one key over the limit is refused.
 */
#include "package/public_key_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A key made with the openssl command line (index_signature_test.cc says how).
const char kOpensslKey[] = "BKO5EJwUP5dBozH/muIXQ0eTy4N2DoELRiEa0fjfMgdRKTPt8CRv9/KBPwKprJx8UwUJjX0DD7hmdwLgaFc9ACs=";

TEST(PublicKeyText, ReadsExactlyABase64Point) {
  EcPublicKey key;
  std::vector<EcPublicKey> keys;
  std::string error;
  ASSERT_TRUE(ParsePublicKeyText(kOpensslKey, &key));
  EXPECT_EQ(PublicKeyText(key), kOpensslKey);
  const std::string good = kOpensslKey;
  // Each variant breaks one rule: too short, too long, an altered first character, an altered last
  // data character, a blank in place of the padding, and nothing but padding.
  for (const std::string& bad : {good.substr(4), good + "AAAA", "A" + good.substr(1), good.substr(0, 86) + "B=",
                                 good.substr(0, 87) + " ", std::string(88, '=')}) {
    EXPECT_FALSE(ParsePublicKeyText(bad, &key)) << bad;
  }
  // Leading, doubled and trailing blanks between keys are skipped.
  ASSERT_TRUE(ParsePublicKeyList("  " + good + "\t" + good + " ", &keys, &error)) << error;
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_FALSE(ParsePublicKeyList(good + " x", &keys, &error));
  EXPECT_EQ(error, "\"x\" is not a public key (base64 of 65 bytes)");
  EXPECT_EQ(keys.size(), 2u) << "a refused list changes nothing";
  std::string many;
  // Exactly kMaxKeysPerRole keys, each followed by a blank, still parse; one more fails.
  for (size_t i = 0; i < kMaxKeysPerRole; ++i) many += good + " ";
  ASSERT_TRUE(ParsePublicKeyList(many, &keys, &error)) << error;
  EXPECT_FALSE(ParsePublicKeyList(many + good, &keys, &error));
  EXPECT_EQ(error, "more than 16 keys");
}

}  // namespace
