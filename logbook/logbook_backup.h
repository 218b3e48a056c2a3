// Copies of the logbook that restore: VACUUM INTO a temporary file beside the target, published
// under the target's name only once complete (a crash never leaves half a backup there), and
// the daily backups' names and retention. Any thread may call these; each call works on the
// connection or directory it is given and keeps no state.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

// The target of a backup exists already: a backup never replaces a file.
class BackupTargetExists : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A consistent copy of the database of db (a snapshot as of the start of the call) at target:
// written by VACUUM INTO to target + ".partial" (a stale one is removed first), synced, then
// renamed to target. db must not be inside a transaction. Throws BackupTargetExists when target
// exists (before and at the rename); any other failure throws with its reason and removes the
// partial file.
void back_up_logbook(sqlite::Database& db, const std::filesystem::path& target);

// back_up_logbook (nothing else) from a connection of its own to db_path (5 s busy wait); the file
// must exist (it is never created). For a second process while the server writes: it never blocks the server's
// commits.
void back_up_logbook_file(const std::filesystem::path& db_path, const std::filesystem::path& target);

// "Sat_logbook_YYYYMMDD.db" for a UTC day.
std::string daily_backup_name(std::chrono::sys_days day);

// Removes from dir all daily backups (names exactly as daily_backup_name gives them) but the
// newest `keep`, by the date in the name; other files are never touched. Returns the files it
// removed. Throws std::filesystem::filesystem_error when the folder cannot be listed or a file
// cannot be removed (the files removed before it stay removed).
std::vector<std::filesystem::path> prune_daily_backups(const std::filesystem::path& dir, int keep);

}  // namespace kavrel::logbook
