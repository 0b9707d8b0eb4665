// Which programs the run fetches: a changed program, never an older one.
#include "download/job_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/launch_log.h"
#include "support/download_world.h"
#include "support/program_image.h"

namespace {

namespace fs = std::filesystem;
using download_world::Digest;
using program_image::ProgramImage;

// An index whose one package the installation holds: only programs may come.
ReleaseIndex IndexNamingLauncher(const std::string& bytes, std::optional<ProgramVersion> version) {
  ReleaseIndex index;
  index.serial = 3;
  index.base = 10000;
  index.latest = 10001;
  index.needs = {10001};
  // Its size of 5 matches the five bytes each case writes into System; since PlanRun runs with
  // `repair` false, the digest is never compared.
  index.packages.push_back({10001, PackageFileName(10001), 5, Sha256Digest{}});
  IndexedProgram launcher;
  launcher.installed_name = "launcher.exe";
  launcher.sha256 = Digest(bytes);
  launcher.size = bytes.size();
  // The served name derives from the installed name and the digest of the published bytes, so each
  // case's bytes give it its own served name, the one the plan is expected to fetch.
  launcher.served_name = ServedProgramName("launcher.exe", launcher.sha256);
  // With nullopt, MayReplace refuses whatever is installed and logs the line the last case looks
  // for.
  launcher.version = version;
  index.programs.push_back(launcher);
  return index;
}

ProgramVersion V(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return ProgramVersion{{a, b, c, d}}; }

TEST(PlanRun, APublishedProgramReplacesOnlyADifferentCopyOfNoHigherVersion) {
  const std::string v1001 = ProgramImage({1, 0, 0, 1});
  struct Case {
    const char* what;
    std::optional<std::string> installed;  // nullopt: no launcher.exe
    std::string published;
    std::optional<ProgramVersion> published_version;
    bool fetched;
    // An empty string means the log must hold no "not replaced" refusal.
    const char* logged;
  } cases[] = {
      {"the same program", v1001, v1001, V(1, 0, 0, 1), false, ""},
      {"a higher version", v1001, ProgramImage({1, 0, 1, 0}), V(1, 0, 1, 0), true, ""},
      {"the same version, other bytes", v1001, v1001 + "rebuilt", V(1, 0, 0, 1), true, ""},
      {"an older version", ProgramImage({1, 0, 0, 2}), v1001, V(1, 0, 0, 1), false,
       "launcher.exe 1.0.0.2 is not replaced by the index's older 1.0.0.1"},
      {"an older major version", ProgramImage({2, 0, 0, 0}), ProgramImage({1, 9, 9, 9}), V(1, 9, 9, 9), false,
       "launcher.exe 2.0.0.0 is not replaced by the index's older 1.9.9.9"},
      {"an installed copy without a version resource", std::string("MZ an old build"), v1001, V(1, 0, 0, 1), true,
       ""},
      {"no installed copy", std::nullopt, v1001, V(1, 0, 0, 1), true, ""},
      {"a record without a version, from an older qvk", v1001, ProgramImage({1, 0, 0, 3}), std::nullopt, false,
       "launcher.exe: the index gives no file version for launcher-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const fs::path root = dir / "installation";
    fs::create_directories(root / "System");
    WriteAll(root / "System" / PackageFileName(10001), "12345");
    // With no launcher.exe, FileSizeOrZero gives 0, which differs from the published size, and no
    // installed version can block the fetch.
    if (c.installed) WriteAll(root / "launcher.exe", *c.installed);
    // Each case logs to a file of its own, which is unset right after PlanRun so that nothing else
    // writes there.
    SetLaunchLogPath((dir / "download.log").u8string());
    const ReleaseIndex index = IndexNamingLauncher(c.published, c.published_version);
    // Unknown free space passes HasRoomFor before a run, so the planned jobs stand as PlanJobs
    // made them.
    const RunPlan plan = PlanRun(index, root, 10001, false, std::nullopt);
    SetLaunchLogPath("");
    EXPECT_EQ(plan.programs.size(), c.fetched ? 1u : 0u);
    // The index needs no package beyond the one already in System, so the jobs are the programs
    // alone.
    EXPECT_EQ(plan.jobs.size(), plan.programs.size());
    if (!plan.programs.empty()) {
      EXPECT_EQ(plan.programs[0].file_name, index.programs[0].served_name);
    }
    // This tracks `fetched` only because the package side is already up to date.
    EXPECT_EQ(plan.up_to_date(), !c.fetched);
    const std::string log = ReadAll(dir / "download.log");
    if (c.logged[0] != 0) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("not replaced"), std::string::npos) << log;
    }
  }
}

}  // namespace
