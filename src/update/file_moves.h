// Renames and removals that a virus scanner or an indexer may refuse for a
// moment (it holds a file that was just written): retried for a while
// before they count as refused.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

// Runs `step` until it returns true, `retry_ms` have passed or `stop` (if
// given) is set; true when it succeeded.
bool Retried(int retry_ms, const std::function<bool()>& step, const std::atomic<bool>* stop = nullptr);

// Renames `from` to `to`, replacing `to` (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows), retried as above. Empty on success,
// else the system's reason.
std::string RenameRetrying(const std::filesystem::path& from, const std::filesystem::path& to, int retry_ms,
                           const std::atomic<bool>* stop = nullptr);
