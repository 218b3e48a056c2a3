// The award cache: one read connection kept open, its data_version compared at each call.
#include "uploads/award_cache.h"

#include <system_error>

namespace kavrel::uploads {
namespace fs = std::filesystem;

AwardCache::AwardCache(fs::path db_path, fs::path dxcc_db, std::string home_grid)
    : db_path_(std::move(db_path)), dxcc_db_(std::move(dxcc_db)), home_grid_(std::move(home_grid)) {}

AwardCache::~AwardCache() = default;

AwardCache::Key AwardCache::key_now() {
  Key key;
  sqlite::Statement version(*db_, "PRAGMA data_version");
  if (version.step()) key.data_version = version.column_int64(0);
  std::error_code ec;
  if (!dxcc_db_.empty()) {
    key.dxcc_size = fs::file_size(dxcc_db_, ec);
    if (ec) key.dxcc_size = 0;
    key.dxcc_time = fs::last_write_time(dxcc_db_, ec);
    if (ec) key.dxcc_time = {};
  }
  return key;
}

std::shared_ptr<const AwardProgress> AwardCache::get() {
  std::lock_guard lock(mutex_);
  try {
    if (!db_) db_ = std::make_unique<sqlite::Database>(db_path_, SQLITE_OPEN_READONLY);
    // The key before the read: a commit between the two makes the next call read again.
    const Key key = key_now();
    if (progress_ && key_ == key) return progress_;
    progress_ = std::make_shared<const AwardProgress>(read_award_progress(*db_, dxcc_db_, home_grid_));
    key_ = key;
    ++reads_;
    return progress_;
  } catch (...) {
    db_.reset();
    key_.reset();
    progress_.reset();
    throw;
  }
}

std::uint64_t AwardCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace kavrel::uploads
