// Reading a QSO's ledger rows and LoTW confirmation for the export, and their ADIF values.
#include "uploads/qsl_states.h"

#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::uploads {
namespace {

bool has_table(sqlite::Database& db, const char* name) {
  sqlite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, std::string_view(name));
  return st.step();
}

bool is_sent(const QslStates::Upload& upload) {
  return upload.ever_sent || upload.state == UploadState::sent || upload.state == UploadState::accepted ||
         upload.state == UploadState::confirmed;
}

}  // namespace

QslStateReader::QslStateReader(sqlite::Database& db) {
  if (has_table(db, "upload_ledger")) {
    // The primary key's prefix: a QSO's rows, one per service.
    ledger_ = std::make_unique<sqlite::Statement>(
        db, "SELECT service, state, ever_sent FROM upload_ledger"
            " WHERE call = ? AND qso_date = ? AND time_on = ? AND band = ? AND mode = ?");
  }
  if (has_table(db, "lotw_qso")) {
    lotw_ = std::make_unique<sqlite::Statement>(
        db, "SELECT qslrdate FROM lotw_qso WHERE qso_id = ? AND qsl_rcvd = 'Y' ORDER BY qslrdate LIMIT 1");
  }
}

QslStateReader::~QslStateReader() = default;

QslStates QslStateReader::read(const logbook::QsoIdentity& qso, std::int64_t row_id) {
  QslStates states;
  if (ledger_) {
    ledger_->reset();
    ledger_->bind(1, std::string_view(qso.call));
    ledger_->bind(2, std::string_view(qso.qso_date));
    ledger_->bind(3, std::string_view(qso.time_on));
    ledger_->bind(4, std::string_view(qso.band));
    ledger_->bind(5, std::string_view(qso.mode));
    while (ledger_->step()) {
      const std::optional<Service> service = service_from_name(ledger_->column_text(0));
      const std::optional<UploadState> state = state_from_name(ledger_->column_text(1));
      if (!service || !state) continue;
      states.uploads[static_cast<std::size_t>(*service)] = QslStates::Upload{*state, ledger_->column_int64(2) != 0};
    }
    ledger_->reset();
  }
  if (lotw_) {
    lotw_->reset();
    lotw_->bind(1, row_id);
    if (lotw_->step()) {
      states.lotw_confirmed = true;
      std::string date(lotw_->column_text(0));
      if (date.size() == 10 && date[4] == '-' && date[7] == '-') date = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
      if (date.size() == 8 && text::is_ascii_digits(date)) states.lotw_qslrdate = std::move(date);
    }
    lotw_->reset();
  }
  if (const auto& lotw = states.of(Service::lotw); lotw && lotw->state == UploadState::confirmed) {
    states.lotw_confirmed = true;
  }
  return states;
}

const char* adif_qsl_sent(const QslStates::Upload& upload) {
  if (is_sent(upload)) return "Y";
  if (upload.state == UploadState::skipped) return "N";
  return "Q";
}

const char* adif_upload_status(const QslStates::Upload& upload) {
  if (is_sent(upload)) return "Y";
  if (upload.state == UploadState::skipped) return "N";
  return nullptr;
}

}  // namespace kavrel::uploads
