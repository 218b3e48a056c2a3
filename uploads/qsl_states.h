// A stored QSO's state at the online logbooks as the ADIF export writes it: the upload ledger's
// row of each service and LoTW's confirmation, read on the caller's connection (inside its read
// transaction), and their ADIF values. Any thread; one reader per connection and thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logbook/logbook_db.h"
#include "uploads/upload_outcome.h"

namespace kavrel::sqlite {
class Database;
class Statement;
}

namespace kavrel::uploads {

struct QslStates {
  struct Upload {
    UploadState state = UploadState::queued;
    bool ever_sent = false;
  };
  // The ledger's row of each service (by Service), none without one.
  std::array<std::optional<Upload>, ALL_SERVICES.size()> uploads{};
  bool lotw_confirmed = false;  // LoTW reports the partner's confirmation
  std::string lotw_qslrdate;    // its date (YYYYMMDD) when LoTW gave one

  const std::optional<Upload>& of(Service service) const { return uploads[static_cast<std::size_t>(service)]; }
};

class QslStateReader {
 public:
  // Prepares its lookups; a logbook without the ledger's or LoTW's table reads as no rows.
  explicit QslStateReader(sqlite::Database& db);
  ~QslStateReader();
  QslStateReader(const QslStateReader&) = delete;
  QslStateReader& operator=(const QslStateReader&) = delete;

  // The ledger's rows by the QSO's identity, LoTW's confirmation by its logbook row id.
  QslStates read(const logbook::QsoIdentity& qso, std::int64_t row_id);

 private:
  std::unique_ptr<sqlite::Statement> ledger_;
  std::unique_ptr<sqlite::Statement> lotw_;
};

// ADIF's QSL Sent value of a ledger row (LOTW_QSL_SENT, EQSL_QSL_SENT): Y once the service took
// it (sent, accepted, confirmed, or sent once before); N for a service the settings leave out
// (skipped: not to be uploaded); Q for a QSO chosen for upload and not yet taken (queued, sending,
// failed, dropped, unknown, unknown_satellite: a re-send may still take it).
const char* adif_qsl_sent(const QslStates::Upload& upload);
// ADIF's QSO Upload Status of a ledger row (CLUBLOG_QSO_UPLOAD_STATUS): Y once taken, N for a
// skipped service, none otherwise (not uploaded yet; M, changed since the upload, never arises).
const char* adif_upload_status(const QslStates::Upload& upload);

}  // namespace kavrel::uploads
