// The award progress of one logbook kept between GET /sataward calls: read again only after a
// commit changed the logbook (any connection's: SQLite's data_version of the cache's own read
// connection) or the DXCC prefix database changed (size or modification time). So a call does
// not pass over the logbook while nothing changed, and a QSO or LoTW report just stored shows at
// the next call. Any thread; one reading at a time, the others wait for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  // How many times get read the logbook.
  std::uint64_t reads() const;

 private:
  struct Key {
    std::int64_t data_version = 0;
    std::uintmax_t dxcc_size = 0;
    std::filesystem::file_time_type dxcc_time{};
    bool operator==(const Key&) const = default;
  };
  Key key_now();

  const std::filesystem::path db_path_, dxcc_db_;
  const std::string home_grid_;
  mutable std::mutex mutex_;
  std::unique_ptr<sqlite::Database> db_;
  std::optional<Key> key_;
  std::shared_ptr<const AwardProgress> progress_;
  std::uint64_t reads_ = 0;
};

}  // namespace kavrel::uploads
