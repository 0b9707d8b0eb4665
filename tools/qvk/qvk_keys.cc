/*
 * Reads what qvk signs and checks with: a private key from a PEM file, and the public keys that an
 * installation or an INI file trusts. Key files are read whole and refused above 64 KiB.
 * ReadTrustedKeys takes keys from two sources: the shipped updatecfg.ini [trust] section, and the
 * keys a rotation wrote to update.ini [Download]. The two serials decide whether the update.ini
 * keys count at all. Each role then takes update.ini's keys when they are present and otherwise
 * the shipped ones. TrustSection does the reverse and writes a [trust] section back out as text.
 */
#include "qvk/qvk_keys.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "qvk/qvk_common.h"
#include "qvk/qvk_ini.h"
#include "qvk/qvk_platform.h"

namespace fs = std::filesystem;

namespace {

// Key files are small; anything larger is not one.
constexpr uintmax_t kMaxKeyFileBytes = 64 << 10;

// A path that is missing or not a regular file returns true with `exists` false and `bytes`
// untouched. A size over kMaxKeyFileBytes (65536), or a size that cannot be read, returns false.
bool ReadSmallFile(const fs::path& path, std::string* bytes, bool* exists) {
  std::error_code ec;
  *exists = fs::is_regular_file(path, ec);
  if (!*exists) return true;
  if (fs::file_size(path, ec) > kMaxKeyFileBytes || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  *bytes = out.str();
  // False when the input stream ended in a failed state, for example when the file did not open.
  return static_cast<bool>(in);
}

// One INI value as text; keys are plain ASCII.
std::string IniKeyText(const std::string& bytes, const char16_t* section, const char16_t* key) {
  // The whole file is decoded again on every call. A missing section or key gives an empty string,
  // and each non-ASCII character becomes '?'.
  const std::u16string text = IniFileText(bytes, &DecodeCodePage, DefaultCodePage());
  const std::u16string value = IniValue(text, section, key).value_or(u"");
  std::string narrow;
  for (char16_t c : value) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// An empty or blank value counts as having no keys, so the caller falls back to the shipped
// source.
bool HasKeys(const std::string& text) { return text.find_first_not_of(" \t") != std::string::npos; }

}  // namespace

std::unique_ptr<EcPrivateKey> ReadPrivateKey(const fs::path& path, std::string* error) {
  std::string pem;
  bool exists = false;
  // A missing file and a file that cannot be read give the same error.
  if (!ReadSmallFile(path, &pem, &exists) || !exists) {
    *error = PathText(path) + ": cannot be read";
    return nullptr;
  }
  std::string why;
  std::unique_ptr<EcPrivateKey> key = EcPrivateKey::FromPem(pem, &why);
  if (!key) *error = PathText(path) + ": " + why;
  return key;
}

bool ReadTrustedKeys(const fs::path& path, TrustedKeys* keys, std::string* error, uint64_t* serial) {
  std::error_code ec;
  // A folder is read as an installation: updatecfg.ini plus an optional update.ini. A file is read
  // alone, with `adopted_bytes` left empty.
  const bool installation = fs::is_directory(path, ec);
  const fs::path shipped = installation ? path / "updatecfg.ini" : path;
  std::string shipped_bytes, adopted_bytes;
  bool exists = false, adopted_exists = false;
  if (!ReadSmallFile(shipped, &shipped_bytes, &exists) || !exists) {
    *error = PathText(shipped) + ": cannot be read";
    return false;
  }
  // A missing update.ini is not an error; it leaves `adopted_bytes` empty. Only an oversized or
  // unreadable update.ini fails.
  if (installation && !ReadSmallFile(path / "update.ini", &adopted_bytes, &adopted_exists)) {
    *error = PathText(path / "update.ini") + ": cannot be read";
    return false;
  }
  const struct {
    const char16_t* adopted;
    const char16_t* shipped;
    const char* name;
    std::vector<EcPublicKey>* out;
  } roles[] = {{u"Root", u"root", "root", &keys->root}, {u"Release", u"release", "release", &keys->release}};
  // The keys of the newer source, as the download program takes them.
  const auto serial_of = [](const std::string& text) -> uint64_t {
    // Only 1 to 19 decimal digits are accepted, so stoull cannot overflow: 19 nines is below 2^64.
    // Empty, signed or longer text counts as 0.
    const bool decimal = !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos;
    return decimal ? std::stoull(text) : 0;
  };
  const uint64_t adopted_serial = serial_of(IniKeyText(adopted_bytes, u"Download", u"KeysSerial"));
  const uint64_t shipped_serial = serial_of(IniKeyText(shipped_bytes, u"trust", u"serial"));
  // For example, KeysSerial 5 against [trust] serial 7 drops update.ini's keys and reports 7.
  // Equal serials, including both 0, keep them.
  if (adopted_serial < shipped_serial) adopted_bytes.clear();
  if (serial) *serial = std::max(adopted_serial, shipped_serial);
  for (const auto& role : roles) {
    // The choice is made per role, so the root keys can come from update.ini while the release
    // keys come from updatecfg.ini. `where` names the source that was used, for the error message.
    std::string text = IniKeyText(adopted_bytes, u"Download", role.adopted);
    std::string where = PathText(path / "update.ini") + " [Download] " + U8(role.adopted);
    if (!HasKeys(text)) {
      text = IniKeyText(shipped_bytes, u"trust", role.shipped);
      where = PathText(shipped) + " [trust] " + role.name;
    }
    std::string why;
    if (!ParsePublicKeyList(text, role.out, &why)) {
      *error = where + ": " + why;
      return false;
    }
  }
  return true;
}

std::string TrustSection(const TrustedKeys& keys, uint64_t serial) {
  // A serial of 0 writes no serial= line, which matches what serial_of reads back as 0.
  return "[trust]\nroot=" + PublicKeyListText(keys.root) + "\nrelease=" + PublicKeyListText(keys.release) + "\n" +
         (serial ? "serial=" + std::to_string(serial) + "\n" : "");
}
