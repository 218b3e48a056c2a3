// The logbook keeper's thread: the daily backup and its retention, and the idle cut of the
// write-ahead log. Everything here runs on that thread; the writer takes care of its own locking.
#include "logbook/logbook_keeper.h"

#include <exception>

#include "logbook/logbook_backup.h"
#include "logbook/logbook_writer.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace kavrel::logbook {
using platform::console_out;

namespace {
// After a failed backup the next try comes this much later (the same UTC day).
constexpr std::chrono::hours kRetryAfterFailure{1};
}  // namespace

LogbookKeeper::LogbookKeeper(LogbookWriter& writer, KeeperOptions options)
    : writer_(writer),
      options_(std::move(options)),
      cut_at_commits_(writer_.activity().commits),
      worker_({.thread_name = "KavrelLogbookKeeper", .interval = options_.tick, .run_at_start = true},
              [this](std::stop_token) { run_once(); }) {}

LogbookKeeper::~LogbookKeeper() { stop(); }

void LogbookKeeper::stop() { worker_.stop(); }

void LogbookKeeper::run_once() {
  back_up_if_due();
  cut_log_if_idle();
}

void LogbookKeeper::back_up_if_due() {
  if (options_.backup_days <= 0) return;
  const auto now = std::chrono::system_clock::now();
  const std::chrono::sys_days today = std::chrono::floor<std::chrono::days>(now);  // UTC
  if (today == done_day_ || std::chrono::steady_clock::now() < retry_at_) return;
  const std::filesystem::path target = options_.backup_dir / daily_backup_name(today);
  try {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) {
      std::filesystem::create_directories(options_.backup_dir);
      writer_.back_up(target);
      console_out("[DB] Backup written: " + platform::path_text(target));
    }
  } catch (const std::exception& e) {
    console_out(std::string("[KAVREL LOG ERROR] Backup failed: ") + e.what());
    retry_at_ = std::chrono::steady_clock::now() + kRetryAfterFailure;
    return;
  }
  done_day_ = today;
  try {
    prune_daily_backups(options_.backup_dir, options_.backup_days);
  } catch (const std::exception& e) {
    console_out(std::string("[KAVREL LOG ERROR] Old backups not removed: ") + e.what());
  }
}

void LogbookKeeper::cut_log_if_idle() {
  const LogbookWriter::Activity activity = writer_.activity();
  if (activity.commits == cut_at_commits_) return;
  if (std::chrono::steady_clock::now() - activity.last < options_.idle) return;
  try {
    if (writer_.cut_write_ahead_log()) cut_at_commits_ = activity.commits;
  } catch (const std::exception& e) {
    // Reported once; the next commits make it try again.
    console_out(std::string("[KAVREL LOG ERROR] Write-ahead log not cut: ") + e.what());
    cut_at_commits_ = activity.commits;
  }
}

}  // namespace kavrel::logbook
