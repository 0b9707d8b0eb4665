// The download run's test world: an installation at the base version, the
// operator's server, releases made of small packages. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/file_names.h"
#include "base/sha256.h"
#include "download/download_run.h"
#include "package/index_signature.h"
#include "package/qvk_writer.h"
#include "support/http_test_server.h"
#include "support/test_dir.h"

namespace download_world {

namespace fs = std::filesystem;

constexpr VersionNumber kBase = 10000;  // 1.0.0

inline std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// A patch package without a manifest: what the archive check accepts.
inline std::string Package(unsigned seed) { return QvkBuildArchive({{u"data/file.bin", Noise(20000, seed)}}); }

inline std::string Hex(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  Sha256Digest digest{};
  EXPECT_TRUE(hash.Final(&digest));
  return Sha256Hex(digest);
}

inline Sha256Digest Digest(const std::string& bytes) {
  Sha256Digest digest{};
  EXPECT_TRUE(ParseSha256Hex(Hex(bytes), &digest));
  return digest;
}

inline TestReply Reply(int status, std::string body, std::string headers = "") {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.extra_headers = std::move(headers);
  return reply;
}

// An installation at the base version and the operator's server: our HTTP
// test server, whose answers each test scripts, or with `served` set a
// folder that a real server (nginx) serves.
struct World {
  TestDir dir;
  fs::path root = dir / "installation";
  fs::path served = dir / "served";  // as /srv/ when a real server serves it
  HttpTestServer server;
  bool real_server = false;
  InstallationState installation;
  DownloadSettings settings;
  DownloadHooks hooks;
  std::atomic<bool> stop{false};
  std::vector<std::pair<VersionNumber, uint64_t>> versions_written;
  std::string index = "format\t1\nserial\t3\nbase\t1.0.0\n";
  std::unique_ptr<EcPrivateKey> signer;  // set: the index is served signed by it
  uint64_t free_bytes = 1ull << 40;

  // `base_url`: a real server's URL of `served_root`/srv; empty: the test server.
  explicit World(const std::string& base_url = "", const fs::path& served_root = {})
      : real_server(!base_url.empty()) {
    if (real_server) served = served_root;
    fs::create_directories(root / "System");
    fs::create_directories(served / "srv");
    installation.root = root;
    installation.server_list_base_url = real_server ? base_url : server.Url("/srv");
    installation.base_version = kBase;
    installation.current_version = kBase;
    settings.move_retry_ms = 0;
    settings.fetch.connect_timeout_ms = 2000;
    hooks.write_version = [this](VersionNumber v, uint64_t serial) {
      versions_written.emplace_back(v, serial);
      return true;
    };
    hooks.adopt_keys = [](const TrustedKeys&, uint64_t, uint64_t) { return true; };
    hooks.free_space = [this](const fs::path&) { return free_bytes; };
    Serve("serverlist.xml", "<?xml version=\"1.0\"?><list v=\"10000\"><zone n=\"A\" p=\"0\" a=\"a:1\" l=\"l\" x=\"0\"/></list>");
  }

  void Serve(const std::string& name, const std::string& bytes) {
    if (real_server) WriteAll(served / "srv" / name, bytes);
    else server.SetReply("/srv/" + name, Reply(200, bytes));
  }
  void Publish(VersionNumber v, const std::string& bytes) {
    index += "package\t" + IndexVersionText(v) + "\t" + PackageFileName(v) + "\t" + std::to_string(bytes.size()) +
             "\t" + Hex(bytes) + "\n";
  }
  std::string Installed(const std::string& name) const {
    std::error_code ec;
    return fs::exists(root / name, ec) ? ReadAll(root / name) : std::string("(missing)");
  }
  RunResult Run() {
    Serve("packages.txt", signer ? SignIndexText(index, *signer).value_or("") : index);
    return RunDownload(installation, settings, hooks, stop);
  }
};

}  // namespace download_world
