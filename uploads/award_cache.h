// The award progress of one logbook kept between GET /sataward calls. After a commit on any
// connection (SQLite's data_version of the cache's own read connection) it looks at what changed:
// QSOs added to qso_log (its largest id and its count) are added to the kept sums alone; LoTW's
// side (lotw_state's award_generation, lotw_qso's count and largest rowid) or a qso_log that lost
// rows make it read everything again; a commit of neither (the upload ledger) changes nothing; a replaced DXCC database
// (size, modification time) only renames and places the entities again. So a call does not pass
// over the logbook, and a QSO or LoTW report just stored shows at the next call.
// Any thread; one reading at a time, the others wait for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "sqlite/database.h"
#include "uploads/lotw_store.h"

namespace kavrel::uploads {

class AwardCache {
 public:
  // home_grid: as read_award_progress takes it. The connection opens at the first get.
  AwardCache(std::filesystem::path db_path, std::filesystem::path dxcc_db, std::string home_grid);
  ~AwardCache();
  AwardCache(const AwardCache&) = delete;
  AwardCache& operator=(const AwardCache&) = delete;

  // The progress as of the logbook's last commit. Throws what read_award_progress throws (the
  // next call reads again).
  std::shared_ptr<const AwardProgress> get();
  // How many times get read everything, and how many times it added new QSOs alone.
  std::uint64_t reads() const;
  std::uint64_t additions() const;

 private:
  // LoTW's side of what the kept sums were read from.
  struct Sources {
    std::string lotw_generation;
    std::int64_t lotw_rows = 0, lotw_last_rowid = 0;
    bool operator==(const Sources&) const = default;
  };
  // The DXCC database file, whose names and places go into the progress.
  struct DxccFile {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const DxccFile&) const = default;
  };
  Sources sources_now() REQUIRES(mutex_);
  DxccFile dxcc_file_now() const;
  std::int64_t data_version() REQUIRES(mutex_);
  // Brings the sums up to date with the logbook; true when they changed.
  bool update_tally() REQUIRES(mutex_);

  const std::filesystem::path db_path_, dxcc_db_;
  const std::string home_grid_;
  mutable platform::Mutex mutex_;
  std::unique_ptr<sqlite::Database> db_ GUARDED_BY(mutex_);
  std::int64_t data_version_ GUARDED_BY(mutex_) = 0;
  Sources sources_ GUARDED_BY(mutex_);
  DxccFile dxcc_file_ GUARDED_BY(mutex_);
  std::int64_t qso_rows_ GUARDED_BY(mutex_) = 0;  // qso_log's rows when the tally was last brought up to date
  std::unique_ptr<AwardTally> tally_ GUARDED_BY(mutex_);
  std::shared_ptr<const AwardProgress> progress_ GUARDED_BY(mutex_);
  std::uint64_t reads_ GUARDED_BY(mutex_) = 0;
  std::uint64_t additions_ GUARDED_BY(mutex_) = 0;
};

}  // namespace kavrel::uploads
