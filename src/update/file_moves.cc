/*
 * Builds the retried rename and removal on one polling loop: Retried calls a step every 100 ms
 * until it succeeds, the deadline passes or the stop flag is set.
 */
#include "update/file_moves.h"

#include <chrono>
#include <thread>

#include "update/atomic_file.h"

namespace fs = std::filesystem;

// The step runs at least once, so retry_ms 0 means a single attempt; the stop flag and the
// deadline are checked only after a failed attempt.
bool Retried(int retry_ms, const std::function<bool()>& step, const std::atomic<bool>* stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
  for (;;) {
    if (step()) return true;
    if ((stop && stop->load()) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string RenameRetrying(const fs::path& from, const fs::path& to, int retry_ms, const std::atomic<bool>* stop) {
  std::error_code ec;
  if (Retried(retry_ms, [&] {
        MakeWritable(to);
        fs::rename(from, to, ec);
        return !ec;
      }, stop)) {
    return "";
  }
  // ec holds the last attempt's error; "refused" stands in when its message is empty.
  return ec.message().empty() ? "refused" : ec.message();
}

bool RemoveFile(const fs::path& path, int retry_ms, const std::atomic<bool>* stop) {
  return Retried(retry_ms, [&] {
    MakeWritable(path);
    std::error_code ec;
    fs::remove(path, ec);
    // Success is judged by the path being gone, so a file that never existed counts as removed.
    return !fs::exists(path, ec);
  }, stop);
}
