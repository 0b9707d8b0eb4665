// The whole download run, natively, against the HTTP test server: what a
// player's installation holds afterwards, what was asked of the server, and
// how the run ends.
#include "download/download_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/file_names.h"
#include "base/sha256.h"
#include "package/qvk_writer.h"
#include "support/http_test_server.h"
#include "support/test_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr VersionNumber kBase = 10000;  // 1.0.0

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// A patch package without a manifest: what the archive check accepts.
std::string Package(unsigned seed) { return QvkBuildArchive({{u"data/file.bin", Noise(20000, seed)}}); }

std::string Hex(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  Sha256Digest digest{};
  EXPECT_TRUE(hash.Final(&digest));
  return Sha256Hex(digest);
}

Sha256Digest Digest(const std::string& bytes) {
  Sha256Digest digest{};
  EXPECT_TRUE(ParseSha256Hex(Hex(bytes), &digest));
  return digest;
}

TestReply Reply(int status, std::string body, std::string headers = "") {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.extra_headers = std::move(headers);
  return reply;
}

// An installation at the base version and the operator's server.
struct World {
  TestDir dir;
  fs::path root = dir / "installation";
  HttpTestServer server;
  InstallationState installation;
  DownloadSettings settings;
  DownloadHooks hooks;
  std::atomic<bool> stop{false};
  std::vector<std::pair<VersionNumber, uint64_t>> versions_written;
  std::string index = "format\t1\nserial\t3\nbase\t1.0.0\n";
  uint64_t free_bytes = 1ull << 40;

  World() {
    fs::create_directories(root / "System");
    installation.root = root;
    installation.server_list_base_url = server.Url("/srv");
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

  void Serve(const std::string& name, const std::string& bytes) { server.SetReply("/srv/" + name, Reply(200, bytes)); }
  void Publish(VersionNumber v, const std::string& bytes) {
    index += "package\t" + IndexVersionText(v) + "\t" + PackageFileName(v) + "\t" + std::to_string(bytes.size()) +
             "\t" + Hex(bytes) + "\n";
  }
  std::string Installed(const std::string& name) const {
    std::error_code ec;
    return fs::exists(root / name, ec) ? ReadAll(root / name) : std::string("(missing)");
  }
  RunResult Run() {
    Serve("packages.txt", index);
    return RunDownload(installation, settings, hooks, stop);
  }
};

struct Case {
  const char* what;
  std::function<void(World&)> arrange;
  RunStatus status;
  std::function<void(World&, const RunResult&)> check;
};

const std::string kPackage1 = Package(1);
const std::string kPackage2 = Package(2);

void UpdatedTo(World& w, const RunResult& r, VersionNumber v) {
  EXPECT_EQ(r.reached, v);
  ASSERT_EQ(w.versions_written.size(), 1u);
  EXPECT_EQ(w.versions_written[0].first, v);
  EXPECT_EQ(w.versions_written[0].second, 3u);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.root / kDownloadDir, ec)) << "download/ is left behind";
}

void NothingChanged(World& w, const RunResult&) {
  EXPECT_TRUE(w.versions_written.empty());
  EXPECT_TRUE(fs::is_empty(w.root / "System"));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.root / kDownloadDir, ec));
}

TEST(DownloadRun, BringsTheInstallationToTheLatestRelease) {
  const Case cases[] = {
      {"a fresh installation takes the one package",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
       }},
      {"two behind: the superseded package is never asked for (the server has none)",
       [](World& w) {
         w.index += "latest\t1.0.2\nneeds\t1.0.2\n";
         w.Publish(10001, kPackage1);
         w.Publish(10002, kPackage2);
         w.Serve(PackageFileName(10002), kPackage2);
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10002);
         EXPECT_EQ(w.Installed("System/Verpatch10002.qvk"), kPackage2);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), "(missing)");
       }},
      {"a partial file is resumed with Range",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         fs::create_directories(w.root / kDownloadDir);
         WriteAll(w.root / kDownloadDir / PackageFileName(10001), kPackage1.substr(0, 7000));
         w.server.SetReply("/srv/" + PackageFileName(10001),
                           Reply(206, kPackage1.substr(7000),
                                 "Content-Range: bytes 7000-" + std::to_string(kPackage1.size() - 1) + "/" +
                                     std::to_string(kPackage1.size()) + "\r\n"));
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
         EXPECT_NE(w.server.LastRequest().find("Range: bytes=7000-"), std::string::npos) << w.server.LastRequest();
       }},
      {"a damaged copy at the mirror: the base URL gives the package",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\nmirror\t" + w.server.Url("/mirror/") + "\n";
         w.Publish(10001, kPackage1);
         std::string damaged = kPackage1;
         damaged[damaged.size() / 2] ^= 1;
         w.server.SetReply("/mirror/" + PackageFileName(10001), Reply(200, damaged));
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
       }},
      {"an older index is refused and changes nothing",
       [](World& w) {
         w.installation.highest_serial = 4;
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kIndexRefused,
       [](World& w, const RunResult& r) {
         EXPECT_EQ(r.index_problem, IndexProblem::kOlder);
         NothingChanged(w, r);
       }},
      {"an unsigned index is refused where the installation has keys",
       [](World& w) {
         w.installation.keys.root.push_back(EcPrivateKey::Generate()->public_key());
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kIndexRefused,
       [](World& w, const RunResult& r) {
         EXPECT_EQ(r.index_problem, IndexProblem::kNotSigned);
         NothingChanged(w, r);
       }},
      {"a delta that does not rebuild gives way to the whole package",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         const std::string not_a_delta = Noise(1000, 9);
         w.index += "delta\t1.0.1\t1.0.0\t" + DeltaFileName(10001) + "\t" + std::to_string(not_a_delta.size()) + "\t" +
                    Hex(not_a_delta) + "\n";
         w.Serve(DeltaFileName(10001), not_a_delta);
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
         EXPECT_EQ(w.server.LastRequest().find(DeltaFileName(10001)), std::string::npos) << "the package came last";
       }},
      {"changed programs are swapped in, the running one set aside",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         w.Serve(PackageFileName(10001), kPackage1);
         WriteAll(w.root / "launcher.exe", "old launcher");
         WriteAll(w.root / "downloader.exe", "old downloader");
         for (const char* name : {"launcher.exe", "downloader.exe"}) {
           const std::string fresh = std::string("new ") + name;
           const std::string served = ServedProgramName(name, Digest(fresh));
           w.index += std::string("program\t") + name + "\t" + served + "\t" + std::to_string(fresh.size()) + "\t" +
                      Hex(fresh) + "\n";
           w.Serve(served, fresh);
         }
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
         EXPECT_EQ(w.Installed("launcher.exe"), "new launcher.exe");
         EXPECT_EQ(w.Installed("downloader.exe"), "new downloader.exe");
         EXPECT_EQ(w.Installed("downloader.old.exe"), "old downloader");
       }},
      {"too little space: nothing is fetched",
       [](World& w) {
         w.free_bytes = 1000;
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         w.Serve(PackageFileName(10001), kPackage1);
       },
       RunStatus::kDiskFull,
       [](World& w, const RunResult& r) {
         EXPECT_EQ(r.bytes_free, 1000u);
         EXPECT_GE(r.bytes_needed, kPackage1.size());
         EXPECT_TRUE(w.versions_written.empty());
         EXPECT_TRUE(fs::is_empty(w.root / "System"));
         EXPECT_EQ(w.server.LastRequest().find(".qvk"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    ASSERT_TRUE(w.server.ok());
    c.arrange(w);
    const RunResult result = w.Run();
    EXPECT_EQ(result.status, c.status) << DescribeResult(result);
    c.check(w, result);
  }
}

TEST(DownloadRun, AStopEndsTheRunAndKeepsNothingHalfPlaced) {
  World w;
  w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
  w.Publish(10001, kPackage1);
  w.Serve(PackageFileName(10001), kPackage1);
  w.stop = true;
  const RunResult result = w.Run();
  EXPECT_EQ(result.status, RunStatus::kCancelled) << DescribeResult(result);
  EXPECT_TRUE(w.versions_written.empty());
  EXPECT_TRUE(fs::is_empty(w.root / "System"));
}

}  // namespace
