// Logbook backups by VACUUM INTO, published whole under their final name, and the retention of
// the daily backups. Any thread; no shared state.
#include "logbook/logbook_backup.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
#include "sqlite/database.h"

namespace kavrel::logbook {
namespace {

constexpr std::string_view kDailyPrefix = "Sat_logbook_";
constexpr std::string_view kDailySuffix = ".db";

std::string utf8_text(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

bool is_daily_backup_name(std::string_view name) {
  if (name.size() != kDailyPrefix.size() + 8 + kDailySuffix.size()) return false;
  if (!name.starts_with(kDailyPrefix) || !name.ends_with(kDailySuffix)) return false;
  const std::string_view digits = name.substr(kDailyPrefix.size(), 8);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void throw_exists(const std::filesystem::path& target) {
  throw BackupTargetExists(platform::path_text(target) + " already exists: a backup never replaces a file");
}

}  // namespace

void back_up_logbook(sqlite::Database& db, const std::filesystem::path& target) {
  std::error_code ec;
  if (std::filesystem::exists(target, ec) || std::filesystem::is_symlink(target, ec)) throw_exists(target);
  // Absolute, so that SQLite never reads the name as a file: URI.
  std::filesystem::path partial_path = std::filesystem::absolute(target);
  partial_path += ".partial";
  platform::TemporaryFile partial(partial_path);  // removed however the backup fails
  partial.try_remove();  // left by a crash; VACUUM INTO refuses an existing file
  try {
    // The name is a parameter: a path from the command line never becomes SQL.
    sqlite::Statement vacuum(db, "VACUUM INTO ?");
    const std::string name = utf8_text(partial.path());
    vacuum.bind(1, std::string_view(name));
    vacuum.step();
    platform::publish_file(partial.path(), target);
    partial.keep();  // it is the backup now
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) throw_exists(target);
    throw;
  }
}

void back_up_logbook_file(const std::filesystem::path& db_path, const std::filesystem::path& target) {
  // Read-write but never creating, and running nothing but VACUUM INTO: a connection opened
  // read-only could not remove the -wal and -shm files it makes when the server is not running.
  std::optional<sqlite::Database> db;
  try {
    db.emplace(db_path, sqlite::kOpenReadWrite);
  } catch (const sqlite::Error& e) {
    throw std::runtime_error("cannot open the logbook " + platform::path_text(db_path) + ": " + e.what());
  }
  back_up_logbook(*db, target);
}

std::string daily_backup_name(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(kDailyPrefix) + digits + std::string(kDailySuffix);
}

std::vector<std::filesystem::path> prune_daily_backups(const std::filesystem::path& dir, int keep) {
  std::vector<std::filesystem::path> backups;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (is_daily_backup_name(utf8_text(entry.path().filename()))) backups.push_back(entry.path());
  }
  // Same length, same prefix: the name's order is the date's.
  std::sort(backups.begin(), backups.end(), std::greater<>());
  std::vector<std::filesystem::path> removed;
  for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < backups.size(); ++i) {
    std::filesystem::remove(backups[i]);
    removed.push_back(backups[i]);
  }
  return removed;
}

}  // namespace kavrel::logbook
