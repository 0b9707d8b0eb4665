// The download run against a real nginx, where a real server's answers
// matter: a partial file resumed with the range nginx answers, and what was
// asked of it.
#include "download/download_run.h"

#include <gtest/gtest.h>

#include "support/download_world.h"
#include "support/nginx_server_posix.h"

namespace {

using namespace download_world;

TEST(DownloadRunAgainstNginx, ResumesAPartialFileAndSkipsTheSupersededPackage) {
  TestDir scratch;
  fs::create_directories(scratch / "served");
  NginxServer nginx(scratch / "served", scratch / "nginx");
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  World w(nginx.Url("/srv"), scratch / "served");
  const std::string package1 = Package(1), package2 = Package(2), package3 = Package(3);
  w.index += "latest\t1.0.3\nneeds\t1.0.2 1.0.3\n";
  w.Publish(10001, package1);  // superseded: 1.0.3 needs only 1.0.2 and itself
  w.Publish(10002, package2);
  w.Publish(10003, package3);
  for (const auto& [v, bytes] : {std::pair{10001, package1}, {10002, package2}, {10003, package3}}) {
    w.Serve(PackageFileName(v), bytes);
  }
  fs::create_directories(w.root / kDownloadDir);
  WriteAll(w.root / kDownloadDir / PackageFileName(10003), package3.substr(0, 7000));

  const RunResult result = w.Run();

  EXPECT_EQ(result.status, RunStatus::kUpdated) << DescribeResult(result);
  EXPECT_EQ(w.Installed("System/Verpatch10002.qvk"), package2);
  EXPECT_EQ(w.Installed("System/Verpatch10003.qvk"), package3);
  EXPECT_EQ(w.Installed("System/Verpatch10001.qvk"), "(missing)");
  const std::string log = nginx.AccessLog();
  EXPECT_NE(log.find("/srv/Verpatch10003.qvk 206 " + std::to_string(package3.size() - 7000) + " \"bytes=7000-\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("/srv/Verpatch10002.qvk 200 " + std::to_string(package2.size()) + " \"-\""), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Verpatch10001"), std::string::npos) << log;
}

}  // namespace
