// qvk keygen: a root key pair and a release key pair for signing releases.
#include "qvk/qvk_keygen.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/ecdsa_p256.h"
#include "package/index_signature.h"
#include "qvk/qvk_keys.h"
#include "qvk/qvk_platform.h"

namespace fs = std::filesystem;

// Anything but one folder operand, or any option other than --release, returns kWrongUsage so that
// main prints the usage text. With --release only the release key file is checked and written, and
// the root key file and trust.ini are left as they are.
int KeygenCommand(const Operands& args, const Options& options) {
  if (args.size() != 1 || !options.FirstUnknown({u"release"}).empty()) return kWrongUsage;
  const bool release_only = options.Has(u"release");
  const fs::path dir(args[0]);
  const fs::path root_file = dir / kRootKeyFile, release_file = dir / kReleaseKeyFile, trust_file = dir / kTrustFile;
  std::error_code ec;
  for (const fs::path& file : {root_file, release_file, trust_file}) {
    if (release_only && file != release_file) continue;
    // An error while testing for the file also stops the command: a file that cannot be ruled out
    // counts as present, so no existing key file is ever overwritten.
    if (fs::exists(file, ec) || ec) {
      return Fail(PathText(file) + " exists: qvk never replaces a key; choose a new folder");
    }
  }
  // A folder made here is the owner's alone; an existing one keeps its rights.
  if (!fs::exists(dir, ec)) {
    // Errors from these two calls are left in `ec` and not acted on; the is_directory test below
    // is what reports a folder that could not be made.
    fs::create_directories(dir, ec);
    // With replace, the folder gets owner read, write and execute and nothing for group or others.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec)) return Fail(PathText(dir) + ": cannot be created");

  // Makes one key pair and writes its private half as PEM. An empty PEM covers both a failed
  // generation and a build without PEM output. Each failure prints its message and yields null,
  // and the caller then exits with 1.
  const auto make = [&](const fs::path& file) -> std::unique_ptr<EcPrivateKey> {
    std::unique_ptr<EcPrivateKey> key = EcPrivateKey::Generate();
    const std::string pem = key ? key->ToPem() : "";
    std::string error;
    if (pem.empty()) {
      Fail("this build cannot write PEM keys: make them with the Linux build of qvk or with openssl genpkey");
      return nullptr;
    }
    if (!CreatePrivateFile(file, pem, &error)) {
      Fail(PathText(file) + ": " + error);
      return nullptr;
    }
    return key;
  };
  TrustedKeys keys;
  std::unique_ptr<EcPrivateKey> root;
  if (!release_only) {
    // The root key is made first, so its file is already written when the release key is
    // attempted.
    root = make(root_file);
    if (!root) return 1;
    keys.root.push_back(root->public_key());
  }
  const std::unique_ptr<EcPrivateKey> release = make(release_file);
  if (!release) return 1;
  keys.release.push_back(release->public_key());
  // A lone release key gets no trust.ini. Its public key is printed twice: once on its own, and
  // once inside the rotation command that the operator runs with the root key.
  if (release_only) {
    std::printf("%s: a new release key, id %s\npublic key: %s\n"
                "Rotate to it with an index signed by the root key:\n"
                "  qvk index PACKAGE_DIR ... --sign=ROOT_KEY.pem --trust-release=%s\n",
                PathText(release_file).c_str(), KeyId(release->public_key()).c_str(),
                PublicKeyText(release->public_key()).c_str(), PublicKeyText(release->public_key()).c_str());
    return 0;
  }
  // A serial of 0 leaves the serial= line out of the section.
  const std::string trust = "; The public keys of this game's releases, in the form updatecfg.ini takes:\n"
                            "; copy the [trust] section into the updatecfg.ini of the full client.\n" +
                            TrustSection(keys, 0);
  std::ofstream out(trust_file, std::ios::binary | std::ios::trunc);
  out << trust;
  // Closing before the test means a failure that only shows up on close is also reported. When
  // this fails, both key files have already been written.
  out.close();
  if (!out) return Fail(PathText(trust_file) + ": cannot be written");
  // `root` is set on this path, because only release_only leaves it null and that case has
  // returned above.
  std::printf("%s: root key, id %s. Keep it OFFLINE (a removable disk in a safe, and a second copy):\n"
              "  it decides which keys players trust; with it lost, only a new full client can change them.\n"
              "%s: release key, id %s. It signs every release: qvk index ... --sign=%s\n"
              "%s: the public keys. Put this section in the updatecfg.ini of the full client:\n%s",
              PathText(root_file).c_str(), KeyId(root->public_key()).c_str(), PathText(release_file).c_str(),
              KeyId(release->public_key()).c_str(), PathText(release_file).c_str(), PathText(trust_file).c_str(),
              TrustSection(keys, 0).c_str());
  return 0;
}
