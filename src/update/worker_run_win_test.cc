// Whole runs of the updater worker against an HTTP server on 127.0.0.1 and a
// scratch installation, with a stand-in dialog that reacts as the main
// dialog does: kind 1 flag 0 asks again, every other report ends the run.
#include <gtest/gtest.h>

#include <set>

#include "base/file_names.h"
#include "base/profile_win.h"
#include "package/qvk_file_win.h"
#include "package/qvk_writer.h"
#include "serverlist/server_list.h"
#include "support/http_test_server.h"
#include "update/link_config_win.h"
#include "base/scramble.h"
#include "support/test_support_win.h"
#include "update/updater_win.h"
#include "base/version.h"

namespace {

using updater_test::ReadAll;
using updater_test::ScratchInstall;
using updater_test::StandInDialog;
using updater_test::WriteAll;
namespace fs = std::filesystem;

// The served list. ServerListAttempts expects its v attribute to arrive as required_version 12000
// and its two z elements as two zones.
const char kList[] =
    "<?xml version=\"1.0\"?><l v=\"12000\">"
    "<z n=\"Alpha\" p=\"0\" a=\"10.0.0.1\" k=\"alpha-link\" x=\"0\"/>"
    "<z n=\"Beta\" p=\"1\" a=\"10.0.0.2\" k=\"beta-link\" x=\"0\"/></l>";

// Scrambles a copy: the form in which serverlist.xml is stored here, and the form in which
// pqx_bsid.xml is expected.
std::string Scrambled(std::string bytes) {
  ScrambleBytes(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
  return bytes;
}

TestReply Reply(int status, std::string body) {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// kNoEnding means the updater did not start, or the pump returned before any handler reached an
// ending.
enum class Ending { kVersionReady, kMissingPackages, kNoServerList, kNoEnding };

const char* Name(Ending e) {
  switch (e) {
    case Ending::kVersionReady: return "version ready";
    case Ending::kMissingPackages: return "missing packages";
    case Ending::kNoServerList: return "no server list";
    default: return "no ending";
  }
}

class WorkerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalServerList() = ServerList();
    // The failure count is global, like the list, and would otherwise carry over between tests.
    ServerListFailureCount() = 0;
    SetQvkFileSystem(&QvkWinFileSystem());
    ASSERT_TRUE(server_.ok());
    server_.SetReply("/serverlist.xml", Reply(200, kList));
  }
  // A test that stops at a failed ASSERT still has its worker stopped here.
  void TearDown() override { StopUpdater(); }

  // "./update.ini" and "./updatecfg.ini" (server list base URL of the test
  // server unless `base_url` is given).
  void Install(const std::string& current, const std::string& base, std::string base_url = "") {
    if (base_url.empty()) base_url = server_.Url("");
    WriteAll("update.ini", "[Setting]\r\nVersion=" + current + "\r\n");
    WriteAll("updatecfg.ini",
             "[home]\r\nserverlist=" + base_url + "\r\n[run]\r\nbase_version=" + base + "\r\n");
  }
  // Unlike a bare file, this is a real QVK archive whose entries the worker can read, such as
  // PatchList.txt.
  void Package(VersionNumber v, const std::vector<std::pair<std::u16string, std::string>>& entries) {
    WriteAll(PatchPackagePath(v), QvkBuildArchive(entries));
  }
  // A linkconfig.ini body whose proxy key points at `proxy_path` on the test server.
  std::string LinkIni(const std::string& proxy_path) {
    return "[common]\r\nproxy=" + server_.Url(proxy_path) + "\r\n";
  }

  // Starts the worker and dispatches until an ending; then tears it down.
  Ending Run() {
    Ending ending = Ending::kNoEnding;
    // Acts as the main dialog does. A server-list report with flag 0 counts a retry, runs
    // before_retry_, and asks the worker again. A server-list report with any other flag, or a
    // missing-package report, ends the run.
    dialog_.on_update_error = [&](WPARAM kind, LPARAM flag) {
      if (kind == kUpdateErrorServerList && flag == 0) {
        ++retries_;
        if (before_retry_) before_retry_(retries_);
        Updater()->Post(UM_WORKER_GET_SERVERLIST, 0, 0);
      } else if (kind == kUpdateErrorServerList) {
        ending = Ending::kNoServerList;
      } else if (kind == kUpdateErrorMissingPackages) {
        // Read here, while Updater() still exists; after StopUpdater it is null.
        missing_text_ = Updater()->missing_version_text();
        ending = Ending::kMissingPackages;
      }
    };
    dialog_.on_version_ready = [&] {
      ending = Ending::kVersionReady;
      // Runs inside the dispatch of UM_VERSION_READY, before the worker is stopped.
      if (on_version_ready_) on_version_ready_();
    };
    if (!StartUpdater(dialog_.hwnd())) return Ending::kNoEnding;
    // Dispatches the dialog's messages until one of the handlers above sets an ending.
    dialog_.PumpUntil([&] { return ending != Ending::kNoEnding; });
    StopUpdater();
    return ending;
  }

  std::set<std::string> Packages() {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator("System")) {
      std::string name = entry.path().filename().string();
      // A prefix match on Verpatch, so System.qvk and other base archives are left out.
      if (name.rfind("Verpatch", 0) == 0) names.insert(name);
    }
    return names;
  }
  static int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    // Counts occurrences anywhere in the text, not whole lines, starting each search one past the
    // last match.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  ScratchInstall install_;
  StandInDialog dialog_;
  HttpTestServer server_;
  int retries_ = 0;
  // Called with the retry number before each repeated request.
  std::function<void(int retry)> before_retry_;
  std::function<void()> on_version_ready_;
  std::wstring missing_text_;
};

// ---- the server list ----

TEST_F(WorkerRunTest, ServerListAttempts) {
  struct Case {
    const char* what;
    bool unreachable;      // nothing listens at the base URL
    int status;
    const char* body;
    bool stored_list;      // a list stored by an earlier run
    int good_from_retry;   // the server answers with the list from this retry on (0: never)
    Ending ending;
    // The requests the server saw, which also equals the number of DownloadServerlist lines in
    // launch.log.
    int attempts;
    // The flag-0 server-list reports that the dialog answered.
    int retries;
  };
  // Every failing case ends after 4 attempts and 3 retries. The first three failures come back
  // with flag 0 and are asked again. After the fourth, the run ends with kVersionReady when a
  // stored list exists and kNoServerList otherwise. A 302 fails even with the list as its body. In
  // the last case, attempts 1 and 2 fail, retry 2 swaps in the list, and attempt 3 succeeds: 3
  // attempts, 2 retries.
  const Case cases[] = {
      {"no network, no stored list", true, 0, "", false, 0, Ending::kNoServerList, 4, 3},
      {"404, no stored list", false, 404, "", false, 0, Ending::kNoServerList, 4, 3},
      {"no network, stored list", true, 0, "", true, 0, Ending::kVersionReady, 4, 3},
      {"500, stored list", false, 500, "", true, 0, Ending::kVersionReady, 4, 3},
      // A body that is not a list is a failed attempt like any other.
      {"non-XML body, stored list", false, 200, "not a list", true, 0, Ending::kVersionReady, 4, 3},
      {"non-XML body, no stored list", false, 200, "not a list", false, 0, Ending::kNoServerList, 4, 3},
      {"302, stored list", false, 302, kList, true, 0, Ending::kVersionReady, 4, 3},
      {"two failures, then the list", false, 500, "", false, 2, Ending::kVersionReady, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh installation and server for each case, so no files, requests or replies cross cases.
    ScratchInstall install;
    GlobalServerList() = ServerList();
    ServerListFailureCount() = 0;
    retries_ = 0;
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    server.SetReply("/serverlist.xml", Reply(c.status, c.body));
    before_retry_ = [&](int retry) {
      if (c.good_from_retry && retry >= c.good_from_retry) {
        server.SetReply("/serverlist.xml", Reply(200, kList));
      }
    };
    // Passes this case's server, not the fixture's; nothing listens on port 1 of 127.0.0.1.
    Install("1.2.0", "1.2.0", c.unreachable ? "http://127.0.0.1:1" : server.Url(""));
    if (c.stored_list) WriteAll("serverlist.xml", Scrambled(kList));

    Ending ending = Run();
    EXPECT_EQ(ending, c.ending) << Name(ending);
    EXPECT_EQ(retries_, c.retries);
    if (!c.unreachable) {
      // Only a reachable server counts requests.
      EXPECT_EQ(server.requests(), c.attempts);
    }
    EXPECT_EQ(CountLines(ReadAll("System/launch.log"), "DownloadServerlist err_code:"), c.attempts);
    if (!c.good_from_retry) {
      // Nothing but a list that loads replaces the stored one.
      EXPECT_EQ(ReadAll("serverlist.xml"), c.stored_list ? Scrambled(kList) : "");
    }
    if (c.ending == Ending::kVersionReady) {
      ASSERT_EQ(GlobalServerList().zones.size(), 2u);
      EXPECT_EQ(GlobalServerList().required_version, 12000u);
      // current_version comes from update.ini's 1.2.0.
      EXPECT_EQ(GlobalServerList().current_version, 12000u);
    }
  }
}

TEST_F(WorkerRunTest, StopDuringATransferEndsItAtTheNextBlock) {
  Install("1.2.0", "1.2.0");
  HANDLE first_block_sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop_set = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The 100000 spaces after the list make the body long enough to arrive in more than one block.
  // The announced length is the full size, so the client expects the whole body.
  TestReply reply = Reply(200, std::string(kList) + std::string(100000, ' '));
  reply.mode = TestReply::Mode::kSplitStall;
  reply.announced_length = reply.body.size();
  reply.split = 1000;
  // Runs between blocks: it signals that the first block is out, then holds the rest until the
  // stop flag is set. The 30 s limit caps the wait.
  reply.between_blocks = [&] {
    SetEvent(first_block_sent);
    WaitForSingleObject(stop_set, 30000);
  };
  server_.SetReply("/serverlist.xml", reply);
  ASSERT_TRUE(StartUpdater(dialog_.hwnd()));
  ASSERT_EQ(WaitForSingleObject(first_block_sent, 30000), WAIT_OBJECT_0);
  Updater()->RequestStop();
  SetEvent(stop_set);  // the rest of the body follows, and is refused
  StopUpdater();
  // StopUpdater leaves no updater behind.
  EXPECT_EQ(Updater(), nullptr);
  // Without the stop flag the whole body would have arrived and been stored.
  EXPECT_EQ(ServerListFailureCount(), 1);
  EXPECT_FALSE(fs::exists("serverlist.xml"));
  // Nothing more is reported to a dialog that is closing.
  dialog_.PumpUntil([] { return false; }, 0);
  EXPECT_EQ(dialog_.Count(UM_UPDATE_ERROR), 0);
  EXPECT_EQ(dialog_.Count(UM_VERSION_READY), 0);
  CloseHandle(first_block_sent);
  CloseHandle(stop_set);
}

// ---- versions and packages ----

TEST_F(WorkerRunTest, CurrentPackageMissingRewindsTo255) {
  Install("1.2.0", "1.1.0");
  // A linkconfig.ini with a proxy, so any side-file download would show up as a second request.
  WriteAll("System/linkconfig.ini", LinkIni("/proxy"));
  server_.SetReply("/proxy", Reply(200, "proxy"));
  EXPECT_EQ(Run(), Ending::kMissingPackages);
  EXPECT_EQ(missing_text_, L"1.2.0");
  EXPECT_EQ(ReadProfileText(L"./update.ini", L"Setting", L"Version", L"", 256), L"1.1.255");
  EXPECT_EQ(server_.requests(), 1);  // the server list only: no side files
  EXPECT_FALSE(fs::exists("System/Proxy.ini"));
  EXPECT_EQ(dialog_.Count(UM_VERSION_READY), 0);
}

TEST_F(WorkerRunTest, ManifestPackagesMissingRewindBelowTheLowest) {
  Install("1.2.3", "1.2.0");
  // Each manifest line holds a key, a path inside a package and a version, separated by tabs.
  // Files come from 12001, 12003 and 12002, but only 12003 exists. So 1.2.1 and 1.2.2 are missing,
  // and the rewind goes below the lowest, to 1.2.0, even in a read-only update.ini.
  Package(12003, {{u"PatchList.txt", "A.DAT\ta.dat\t12001\nB.DAT\tb.dat\t12003\nC.DAT\tc.dat\t12002\n"}});
  SetFileAttributesW(L"update.ini", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Run(), Ending::kMissingPackages);
  EXPECT_EQ(missing_text_, L"1.2.1, 1.2.2");
  EXPECT_EQ(ReadProfileText(L"./update.ini", L"Setting", L"Version", L"", 256), L"1.2.0");
  EXPECT_EQ(dialog_.Count(UM_VERSION_READY), 0);
  EXPECT_EQ(Packages(), std::set<std::string>{"Verpatch12003.qvk"});  // nothing deleted
}

TEST_F(WorkerRunTest, StalePackagesDeletedBeforeVersionReady) {
  Install("1.2.3", "1.2.0");
  Package(12003, {{u"PatchList.txt", "A.DAT\ta.dat\t12001\nB.DAT\tb.dat\t12003\n"}});
  // Stale candidates need only their names, so these are one-byte files.
  for (VersionNumber v : {11999u, 12000u, 12001u, 12002u, 12004u}) WriteAll(PatchPackagePath(v), "x");
  std::set<std::string> at_version_ready;
  PatchListIndex taken;
  bool taken_twice = true;
  on_version_ready_ = [&] {
    // Taken at UM_VERSION_READY, so it shows that the deletion had already happened by then.
    at_version_ready = Packages();
    // The window takes the manifest the worker read over, once.
    EXPECT_TRUE(Updater()->TakeManifest(&taken));
    taken_twice = Updater()->TakeManifest(&taken);
  };
  EXPECT_EQ(Run(), Ending::kVersionReady);
  EXPECT_EQ(taken.record_count(), 2u);
  EXPECT_EQ(taken.Find("B.DAT").value_or(PatchListEntry()).version, 12003u);
  EXPECT_FALSE(taken_twice);
  const std::set<std::string> kept = {"Verpatch12001.qvk", "Verpatch12003.qvk", "Verpatch12004.qvk"};
  EXPECT_EQ(at_version_ready, kept);
  EXPECT_EQ(Packages(), kept);
  EXPECT_EQ(ReadProfileText(L"./update.ini", L"Setting", L"Version", L"", 256), L"1.2.3");
}

TEST_F(WorkerRunTest, WithoutAManifestNothingIsCleaned) {
  Install("1.2.0", "1.2.0");  // current = base: no package, no manifest
  for (VersionNumber v : {11999u, 12002u}) WriteAll(PatchPackagePath(v), "x");
  PatchListIndex window_index;
  bool taken = true;
  on_version_ready_ = [&] { taken = Updater()->TakeManifest(&window_index); };
  EXPECT_EQ(Run(), Ending::kVersionReady);
  EXPECT_FALSE(taken) << "the window reads the manifest itself";
  EXPECT_EQ(Packages(), (std::set<std::string>{"Verpatch11999.qvk", "Verpatch12002.qvk"}));
}

// ---- the link configuration ----

TEST_F(WorkerRunTest, LinkConfigurationSource) {
  struct Case {
    const char* what;
    bool local_file;
    const char* manifest_link;  // the LINK.INI-like record of the manifest, or ""
    const char* base;
    const char* expected_proxy;
  };
  // Each proxy body names its source. linkconfig.ini comes first. Otherwise, a LINK.INI record
  // above the base is read from that patch package's entry, here cfg/link.ini in 12002. A record
  // at the base, version 0, a lower-case key or no record at all falls back to link.ini in
  // System.qvk.
  const Case cases[] = {
      {"linkconfig.ini wins", true, "LINK.INI\tcfg/link.ini\t12002\n", "1.2.0", "local"},
      {"LINK.INI above the base", false, "LINK.INI\tcfg/link.ini\t12002\n", "1.2.0", "patch"},
      {"LINK.INI at the base", false, "LINK.INI\tcfg/link.ini\t12002\n", "1.2.2", "base"},
      {"LINK.INI version 0", false, "LINK.INI\tcfg/link.ini\t0\n", "1.2.0", "base"},
      {"lower-case key", false, "link.ini\tcfg/link.ini\t12002\n", "1.2.0", "base"},
      {"no record", false, "", "1.2.0", "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchInstall install;
    GlobalServerList() = ServerList();
    ServerListFailureCount() = 0;
    Install("1.2.3", c.base);
    // Each source URL answers with its own name, so Proxy.ini shows which one was fetched.
    for (const char* source : {"local", "patch", "base"}) {
      server_.SetReply(std::string("/") + source, Reply(200, source));
    }
    Package(12003, {{u"PatchList.txt", std::string(c.manifest_link) + "B.DAT\tb.dat\t12003\n"}});
    Package(12002, {{u"cfg/link.ini", LinkIni("/patch")}});
    WriteAll("System/System.qvk", QvkBuildArchive({{u"link.ini", LinkIni("/base")}}));
    if (c.local_file) WriteAll("System/linkconfig.ini", LinkIni("/local"));

    EXPECT_EQ(Run(), Ending::kVersionReady);
    EXPECT_EQ(ReadAll("System/Proxy.ini"), c.expected_proxy);
    EXPECT_FALSE(fs::exists("System/linkTemp.ini"));
  }
}

TEST_F(WorkerRunTest, SideFilesStoredAsTheyArrive) {
  Install("1.2.0", "1.2.0");
  // The three keys map to Proxy.ini, pqx_enc.ini and pqx_bsid.xml.
  WriteAll("System/linkconfig.ini",
           "[common]\r\nproxy=" + server_.Url("/proxy") + "\r\npqxenc=" + server_.Url("/enc") +
               "\r\npqxbsid=" + server_.Url("/bsid") + "\r\n");
  server_.SetReply("/proxy", Reply(200, "[proxy]\r\nhost=1\r\n"));
  server_.SetReply("/enc", Reply(200, ""));
  server_.SetReply("/bsid", Reply(200, "<bsid>abc</bsid>"));
  WriteAll("System/Proxy.ini", "old proxy");
  // A read-only old file is still replaced.
  SetFileAttributesW(L"System/Proxy.ini", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Run(), Ending::kVersionReady);
  EXPECT_EQ(ReadAll("System/Proxy.ini"), "[proxy]\r\nhost=1\r\n");
  EXPECT_EQ(ReadAll("System/pqx_enc.ini"), "");
  EXPECT_TRUE(fs::exists("System/pqx_enc.ini"));
  EXPECT_EQ(ReadAll("System/pqx_bsid.xml"), Scrambled("<bsid>abc</bsid>"));
  // The server list plus the three side files.
  EXPECT_EQ(server_.requests(), 4);
}

TEST_F(WorkerRunTest, OnlyPqxBsidSetLeavesTheOthersAlone) {
  Install("1.2.0", "1.2.0");
  WriteAll("System/linkconfig.ini", "[common]\r\npqxbsid=" + server_.Url("/bsid") + "\r\n");
  server_.SetReply("/bsid", Reply(200, "abc"));
  WriteAll("System/Proxy.ini", "old proxy");
  EXPECT_EQ(Run(), Ending::kVersionReady);
  EXPECT_EQ(ReadAll("System/pqx_bsid.xml"), "\xC4\xC7\xC6");  // each byte ^ 0xA5
  EXPECT_EQ(ReadAll("System/Proxy.ini"), "old proxy");
  EXPECT_FALSE(fs::exists("System/pqx_enc.ini"));
  // The server list and the one side file. Proxy.ini keeps its old text and pqx_enc.ini is not
  // created.
  EXPECT_EQ(server_.requests(), 2);
}

TEST_F(WorkerRunTest, FailedSideFileDownloadsLeaveTheOldFiles) {
  Install("1.2.0", "1.2.0");
  WriteAll("System/linkconfig.ini",
           "[common]\r\nproxy=" + server_.Url("/missing") + "\r\npqxenc=" + server_.Url("/silent") +
               "\r\npqxbsid=" + server_.Url("/error") + "\r\n");
  TestReply silent;
  silent.mode = TestReply::Mode::kSilent;
  server_.SetReply("/silent", silent);          // times out after 2 s
  server_.SetReply("/error", Reply(500, "oops"));
  WriteAll("System/Proxy.ini", "old proxy");
  WriteAll("System/pqx_enc.ini", "old enc");
  WriteAll("System/pqx_bsid.xml", "old bsid");
  EXPECT_EQ(Run(), Ending::kVersionReady);
  EXPECT_EQ(ReadAll("System/Proxy.ini"), "old proxy");
  EXPECT_EQ(ReadAll("System/pqx_enc.ini"), "old enc");
  EXPECT_EQ(ReadAll("System/pqx_bsid.xml"), "old bsid");
  // Each side file is still requested once after the server list.
  EXPECT_EQ(server_.requests(), 4);
  // No temp file from a failed download stays behind.
  for (auto& entry : fs::directory_iterator("System")) {
    EXPECT_EQ(entry.path().extension().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
