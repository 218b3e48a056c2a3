// The award cache: one read connection kept open, its data_version compared at each call, and
// the kept sums brought up to date by what changed.
#include "uploads/award_cache.h"

#include <system_error>

namespace kavrel::uploads {
namespace fs = std::filesystem;

AwardCache::AwardCache(fs::path db_path, fs::path dxcc_db, std::string home_grid)
    : db_path_(std::move(db_path)), dxcc_db_(std::move(dxcc_db)), home_grid_(std::move(home_grid)) {}

AwardCache::~AwardCache() = default;

std::int64_t AwardCache::data_version() {
  sqlite::Statement version(*db_, "PRAGMA data_version");
  return version.step() ? version.column_int64(0) : 0;
}

AwardCache::Sources AwardCache::sources_now() {
  Sources now;
  sqlite::Statement st(*db_, "SELECT coalesce((SELECT value FROM lotw_state WHERE name = ?), ''),"
                             " (SELECT count(*) FROM lotw_qso), coalesce((SELECT max(rowid) FROM lotw_qso), 0)");
  st.bind(1, std::string_view(AWARD_GENERATION));
  if (st.step()) {
    now.lotw_generation = std::string(st.column_text(0));
    now.lotw_rows = st.column_int64(1);
    now.lotw_last_rowid = st.column_int64(2);
  }
  return now;
}

AwardCache::DxccFile AwardCache::dxcc_file_now() const {
  DxccFile now;
  if (dxcc_db_.empty()) return now;
  std::error_code ec;
  now.size = fs::file_size(dxcc_db_, ec);
  if (ec) now.size = 0;
  now.time = fs::last_write_time(dxcc_db_, ec);
  if (ec) now.time = {};
  return now;
}

bool AwardCache::update_tally() {
  sqlite::Transaction snapshot(*db_);  // the figures and the reads below see one state
  const Sources sources = sources_now();
  sqlite::Statement rows(*db_, "SELECT (SELECT count(*) FROM qso_log), (SELECT count(*) FROM qso_log WHERE id > ?)");
  rows.bind(1, tally_ ? tally_->last_qso_id() : 0);
  rows.step();
  const std::int64_t qso_rows = rows.column_int64(0), added = rows.column_int64(1);
  bool changed = true;
  if (!tally_ || sources != sources_ || qso_rows != qso_rows_ + added) {
    tally_ = std::make_unique<AwardTally>(home_grid_);
    tally_->read(*db_);
    ++reads_;
  } else if (added > 0) {
    tally_->add_new_qsos(*db_);
    ++additions_;
  } else {
    changed = false;  // a commit of other tables
  }
  snapshot.commit();
  sources_ = sources;
  qso_rows_ = qso_rows;
  return changed;
}

std::shared_ptr<const AwardProgress> AwardCache::get() {
  platform::MutexLock lock(mutex_);
  try {
    if (!db_) db_ = std::make_unique<sqlite::Database>(db_path_, sqlite::kOpenReadOnly);
    // Read before what they guard: a change in between makes the next call look again.
    const std::int64_t version = data_version();
    const DxccFile dxcc_file = dxcc_file_now();
    if (progress_ && version == data_version_ && dxcc_file == dxcc_file_) return progress_;
    bool changed = !progress_ || dxcc_file != dxcc_file_;
    if (!tally_ || version != data_version_) changed = update_tally() || changed;
    if (changed) progress_ = std::make_shared<const AwardProgress>(tally_->progress(dxcc_db_));
    data_version_ = version;
    dxcc_file_ = dxcc_file;
    return progress_;
  } catch (...) {
    db_.reset();
    tally_.reset();
    progress_.reset();
    throw;
  }
}

std::uint64_t AwardCache::reads() const {
  platform::MutexLock lock(mutex_);
  return reads_;
}

std::uint64_t AwardCache::additions() const {
  platform::MutexLock lock(mutex_);
  return additions_;
}

}  // namespace kavrel::uploads
