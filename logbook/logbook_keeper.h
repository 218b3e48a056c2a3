// Upkeep of the running server's logbook on a thread of its own: the daily backup into the
// backup folder (once per UTC day, through the writer, between its commits) with its retention,
// and the cut of the write-ahead log once the writer has been idle for a moment.
// Starts: the constructor (the log server's, on the main thread), its periodic worker's first
// look at once. Stops and joins: stop() or the destructor, on the owner's thread.
// Blocks: only the stop, while a backup or cut in progress ends; nothing is dropped or timed out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/periodic_worker.h"

namespace kavrel::logbook {

class LogbookWriter;

struct KeeperOptions {
  std::filesystem::path backup_dir;  // created when missing
  int backup_days = 14;              // daily backups kept; 0: none written, none removed
  // The write-ahead log is cut once no commit has come for this long after the last one.
  std::chrono::milliseconds idle{2000};
  // How often the thread looks at the clock and the writer.
  std::chrono::milliseconds tick{1000};
};

class LogbookKeeper {
 public:
  // Starts the thread, whose first look comes at once: today's backup is written when missing.
  // The writer outlives the keeper (both are the log server's, or a test's).
  LogbookKeeper(LogbookWriter& writer, KeeperOptions options);
  // stop()
  ~LogbookKeeper();
  LogbookKeeper(const LogbookKeeper&) = delete;
  LogbookKeeper& operator=(const LogbookKeeper&) = delete;

  // Stops the thread (a backup or cut in progress ends first) and joins it. Idempotent.
  void stop();

 private:
  void run_once();
  // Today's backup when it is missing and due, then the retention; prints one line each.
  void back_up_if_due();
  void cut_log_if_idle();

  LogbookWriter& writer_;
  KeeperOptions options_;
  // Used by the thread alone.
  std::chrono::sys_days done_day_{};
  std::chrono::steady_clock::time_point retry_at_{};
  std::uint64_t cut_at_commits_ = 0;
  platform::PeriodicWorker worker_;  // last: started after everything it uses
};

}  // namespace kavrel::logbook
