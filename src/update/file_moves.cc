#include "update/file_moves.h"

#include <chrono>
#include <system_error>
#include <thread>

bool Retried(int retry_ms, const std::function<bool()>& step, const std::atomic<bool>* stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
  for (;;) {
    if (step()) return true;
    if ((stop && stop->load()) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string RenameRetrying(const std::filesystem::path& from, const std::filesystem::path& to, int retry_ms,
                           const std::atomic<bool>* stop) {
  std::error_code ec;
  if (Retried(retry_ms, [&] {
        std::filesystem::rename(from, to, ec);
        return !ec;
      }, stop)) {
    return "";
  }
  return ec.message().empty() ? "refused" : ec.message();
}
