// Renames and removals of the files the programs replace: a virus scanner or
// an indexer may refuse one for a moment (it holds a file that was just
// written), so they are retried for a while before they count as refused;
// and a file copied from a disc or restored from a backup may be read-only,
// which Windows refuses to replace or delete, so the mark is cleared first.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

// Runs `step` until it returns true, `retry_ms` have passed or `stop` (if
// given) is set; true when it succeeded.
bool Retried(int retry_ms, const std::function<bool()>& step, const std::atomic<bool>* stop = nullptr);

// Renames `from` to `to`, replacing `to` (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows; a read-only `to` is made writable
// first), retried as above. Empty on success, else the system's reason.
std::string RenameRetrying(const std::filesystem::path& from, const std::filesystem::path& to, int retry_ms,
                           const std::atomic<bool>* stop = nullptr);

// Moves `from` to `to` in one step that fails when `to` exists: the check
// and the move are one operation, so a file that appears meanwhile is never
// replaced. MoveFileW on Windows; renameat2 with RENAME_NOREPLACE on Linux,
// or link() and unlink() where the file system lacks it. Empty on success,
// std::errc::file_exists when `to` exists, else the system's error.
std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file `path`, read-only or not, retried as above. True when it
// is gone (or was never there).
bool RemoveFile(const std::filesystem::path& path, int retry_ms = 0, const std::atomic<bool>* stop = nullptr);
