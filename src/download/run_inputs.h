// What a download run is given: the installation as its caller read it,
// the settings, and the hooks through which it writes update.ini, reports
// progress and asks the drive's free space and the time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/version.h"
#include "package/index_signature.h"
#include "update/fetch_options.h"

struct DownloadSettings {
  FetchSettings fetch;
  int parallel = 2;        // transfers at once, 1 to 8
  bool repair = false;     // hash every needed package present
  int move_retry_ms = 30000;  // how long a refused move into System is retried
};

// What the installation is, read by the caller before the run.
struct InstallationState {
  std::filesystem::path root;
  std::string server_list_base_url;  // updatecfg.ini [home] serverlist
  VersionNumber base_version = 0;
  VersionNumber current_version = 0;
  uint64_t highest_serial = 0;       // of the indexes used before; 0: none
  // The keys an index must be signed by (none: unsigned indexes are taken,
  // as before signing existed). `keys_problem` set: the installation's keys
  // cannot be read, and every index is refused.
  TrustedKeys keys;
  uint64_t keys_serial = 0;  // the serial of the records the keys came from
  std::string keys_problem;
};

struct DownloadProgress {
  uint64_t bytes_done = 0;   // of the bytes to fetch this run
  uint64_t bytes_total = 0;
  std::string package;       // the file being fetched last started
};

// The installation's update.ini raised to `latest` with the index's serial,
// written whole in one step. False when it could not be written.
using VersionWriter = std::function<bool(VersionNumber latest, uint64_t serial)>;
// The keys adopted from trust records, written whole in one step with the
// serial of those records and the index's serial. False when they could not
// be written.
using KeysWriter = std::function<bool(const TrustedKeys& keys, uint64_t keys_serial, uint64_t index_serial)>;
using ProgressSink = std::function<void(const DownloadProgress&)>;
// Free bytes on the drive of `path`; tests make a disk smaller.
using FreeSpaceProbe = std::function<uint64_t(const std::filesystem::path& path)>;

struct DownloadHooks {
  VersionWriter write_version;
  KeysWriter adopt_keys;
  ProgressSink progress;      // optional; called from the run's thread
  FreeSpaceProbe free_space;  // optional; std::filesystem::space otherwise
  std::function<int64_t()> now;  // seconds since 1970 UTC; optional
};
