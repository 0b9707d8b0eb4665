// The whole download run, natively, against the HTTP test server: what a
// player's installation holds afterwards, what was asked of the server, and
// how the run ends.
#include "download/download_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/download_world.h"

namespace {

using namespace download_world;

// One scenario: `arrange` prepares a fresh World before the run, `status` is the expected end, and
// `check` inspects the World and the result afterwards.
struct Case {
  const char* what;
  std::function<void(World&)> arrange;
  RunStatus status;
  std::function<void(World&, const RunResult&)> check;
};

const std::string kPackage1 = Package(1);
const std::string kPackage2 = Package(2);

// A successful update: exactly one version write, of (v, 3), and no download directory left
// behind.
void UpdatedTo(World& w, const RunResult& r, VersionNumber v) {
  EXPECT_EQ(r.reached, v);
  ASSERT_EQ(w.versions_written.size(), 1u);
  EXPECT_EQ(w.versions_written[0].first, v);
  EXPECT_EQ(w.versions_written[0].second, 3u);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.root / kDownloadDir, ec)) << "download/ is left behind";
}

// The state a refused or failed run must leave: no version written, an empty System directory and
// no download directory.
void NothingChanged(World& w, const RunResult&) {
  EXPECT_TRUE(w.versions_written.empty());
  EXPECT_TRUE(fs::is_empty(w.root / "System"));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.root / kDownloadDir, ec));
}

const std::string kNewLauncher = "new launcher.exe";

// Release 1.0.1 in an index signed by a key the installation trusts (only
// such an index replaces programs).
void SignedRelease(World& w) {
  // A fresh key signs the index and is added to the installation's release keys, so AcceptIndex
  // accepts it as signed.
  w.signer = EcPrivateKey::Generate();
  w.installation.keys.release.push_back(w.signer->public_key());
  w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
  w.Publish(10001, kPackage1);
  w.Serve(PackageFileName(10001), kPackage1);
}

// A program record of version 1.0.0.2 for `name`, and its served file.
void PublishProgram(World& w, const std::string& name, const std::string& bytes) {
  // The served name is derived from the program's name and the digest of its bytes; the record
  // gives that name, the size, the hex content and version 1.0.0.2.
  const std::string served = ServedProgramName(name, Digest(bytes));
  w.index += "program\t" + name + "\t" + served + "\t" + std::to_string(bytes.size()) + "\t" + Hex(bytes) +
             "\t1.0.0.2\n";
  w.Serve(served, bytes);
}

// A release with a new launcher whose fetched file another program (a
// scanner, a failing disk) changes `times` times after it was verified:
// the run's progress reports come after each transfer is checked.
void ChangedAfterVerification(World& w, int times) {
  SignedRelease(w);
  WriteAll(w.root / "launcher.exe", "old launcher");
  PublishProgram(w, "launcher.exe", kNewLauncher);
  const std::string served = ServedProgramName("launcher.exe", Digest(kNewLauncher));
  const fs::path fetched = w.root / kDownloadDir / served;
  // Shared, so every copy of the progress hook counts down the same number.
  auto left = std::make_shared<int>(times);
  // The hook runs after each transfer is checked and flips the low bit of the first byte of the
  // fetched launcher while a correct copy is on disk. The swap then finds a file that no longer
  // matches.
  w.hooks.progress = [fetched, left](const DownloadProgress&) {
    if (*left == 0 || ReadAll(fetched) != kNewLauncher) return;  // changed once a fetch
    std::string changed = kNewLauncher;
    changed[0] ^= 1;
    WriteAll(fetched, changed);
    --*left;
  };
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
         // Only 1.0.2 is served, so any request for Verpatch10001 would fail the run.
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
         // The 206 reply carries the bytes from offset 7000 on, and its Content-Range header ends
         // at size - 1 of the whole package.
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
         // The index names a mirror whose copy has one flipped byte in the middle. The run
         // succeeds only if it falls back to the base URL's good copy.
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
         // The installation has seen serial 4, so this index is refused as kOlder before anything
         // is fetched.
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
      {"a root-signed index lowers the serial a leaked key raised, though nothing is to be fetched",
       [](World& w) {
         w.signer = EcPrivateKey::Generate();
         w.installation.keys.root.push_back(w.signer->public_key());
         // The package is already in System, so the plan is up to date. The expected write keeps
         // version 10002 and records serial 3, lowering the huge serial the installation had seen.
         w.installation.highest_serial = 999999999999999999u;
         w.installation.current_version = 10002;  // what the leaked key's index brought
         w.index += "expires\t2099-01-01T00:00:00Z\nlatest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         WriteAll(w.root / "System" / PackageFileName(10001), kPackage1);
       },
       RunStatus::kUpToDate,
       [](World& w, const RunResult&) {
         const std::vector<std::pair<VersionNumber, uint64_t>> written = {{10002, 3}};
         EXPECT_EQ(w.versions_written, written);
       }},
      {"an unsigned index is refused where the installation has keys",
       [](World& w) {
         // Any key among the installation's root keys makes an unsigned index unacceptable.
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
      {"a portal's web page at the index is a network failure, not tampering",
       [](World& w) {
         w.installation.keys.root.push_back(EcPrivateKey::Generate()->public_key());
         // With keys present, an HTML page in place of the index is reported as kNotAPackage
         // against an unreachable packages.txt URL, not as a refused index.
         w.index = "<!DOCTYPE html>\n<html><body>Sign in to the hotel network</body></html>\n";
       },
       RunStatus::kServerUnreachable,
       [](World& w, const RunResult& r) {
         EXPECT_EQ(r.failure, Failure::kNotAPackage);
         EXPECT_NE(r.server.find("packages.txt"), std::string::npos) << r.server;
         NothingChanged(w, r);
       }},
      {"a delta that does not rebuild gives way to the whole package",
       [](World& w) {
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         // Random bytes listed as a delta from 1.0.0 to 1.0.1. The delta is fetched but cannot
         // rebuild the package, so the run falls back to the whole package.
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
         // The last request names the package, not the delta, so the package was fetched after the
         // delta.
         EXPECT_EQ(w.server.LastRequest().find(DeltaFileName(10001)), std::string::npos) << "the package came last";
       }},
      {"changed programs are swapped in, the running one set aside",
       [](World& w) {
         SignedRelease(w);
         WriteAll(w.root / "launcher.exe", "old launcher");
         WriteAll(w.root / "downloader.exe", "old downloader");
         for (const char* name : {"launcher.exe", "downloader.exe"}) PublishProgram(w, name, std::string("new ") + name);
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), kPackage1);
         EXPECT_EQ(w.Installed("launcher.exe"), "new launcher.exe");
         EXPECT_EQ(w.Installed("downloader.exe"), "new downloader.exe");
         // The replaced downloader is kept as downloader.old.exe; the launcher has no such copy
         // checked.
         EXPECT_EQ(w.Installed("downloader.old.exe"), "old downloader");
       }},
      {"a superseded package's partial file does not outlive the run",
       [](World& w) {
         w.index += "latest\t1.0.2\nneeds\t1.0.2\n";
         w.Publish(10001, kPackage1);
         w.Publish(10002, kPackage2);
         w.Serve(PackageFileName(10002), kPackage2);
         fs::create_directories(w.root / kDownloadDir);
         // A partial file of a package the plan no longer needs; the whole download directory must
         // still be gone after the update.
         WriteAll(w.root / kDownloadDir / PackageFileName(10001), kPackage1.substr(0, 5000));
       },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10002);
         EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), "(missing)");
       }},
      {"up to date: what earlier runs left in download/ goes, other files stay",
       [](World& w) {
         w.installation.current_version = 10001;
         w.index += "latest\t1.0.1\nneeds\t1.0.1\n";
         w.Publish(10001, kPackage1);
         WriteAll(w.root / "System" / PackageFileName(10001), kPackage1);
         fs::create_directories(w.root / kDownloadDir);
         // Files whose names look like packages, deltas or fetched programs are removed. notes.txt
         // matches none of these patterns and is the only file left.
         for (const char* name : {"Verpatch10002.qvk", "Verpatch10002.qvkd", "launcher-0123456789abcdef.exe",
                                  "notes.txt"}) {
           WriteAll(w.root / kDownloadDir / name, "left behind");
         }
       },
       RunStatus::kUpToDate,
       [](World& w, const RunResult&) {
         std::vector<std::string> left;
         for (const auto& entry : fs::directory_iterator(w.root / kDownloadDir)) {
           left.push_back(entry.path().filename().u8string());
         }
         EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
       }},
      {"a program changed on the disk after it was verified is fetched once more",
       [](World& w) { ChangedAfterVerification(w, 1); },
       RunStatus::kUpdated,
       [](World& w, const RunResult& r) {
         UpdatedTo(w, r, 10001);
         EXPECT_EQ(w.Installed("launcher.exe"), kNewLauncher);
         // Five requests, because the launcher is fetched twice after its first copy was changed.
         EXPECT_EQ(w.server.requests(), 5) << "the server list, the index, the package, the program twice";
       }},
      {"a program changed again after it was fetched once more: damaged, not swapped in",
       [](World& w) { ChangedAfterVerification(w, 2); },
       RunStatus::kPackageDamaged,
       [](World& w, const RunResult& r) {
         // The second change ends the run naming the served file, and the old launcher and
         // update.ini stay as they were.
         EXPECT_EQ(r.package, ServedProgramName("launcher.exe", Digest(kNewLauncher)));
         EXPECT_EQ(w.Installed("launcher.exe"), "old launcher");
         EXPECT_TRUE(w.versions_written.empty());
       }},
      {"too little space: nothing is fetched",
       [](World& w) {
         // 1000 free bytes are fewer than the package needs, so the run ends before any package
         // request reaches the server.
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
  // Each case gets its own World, and SCOPED_TRACE names the case in any failure.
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
  // The stop is already set, so FetchServerList returns kCancelled on its first check, before any
  // request is made.
  w.stop = true;
  const RunResult result = w.Run();
  EXPECT_EQ(result.status, RunStatus::kCancelled) << DescribeResult(result);
  EXPECT_TRUE(w.versions_written.empty());
  EXPECT_TRUE(fs::is_empty(w.root / "System"));
}

}  // namespace
