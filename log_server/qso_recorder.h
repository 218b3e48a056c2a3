// The one way a QSO is recorded, for both intake routes: the ADIF record appended to the monthly
// log, the QSO stored once in the logbook (DXCC enriched) through the logbook's writer, then
// queued for upload. Route threads call it concurrently; it holds no lock of its own
// (manual entry takes its own; the writer groups concurrent insertions into one commit).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "formats/settings.h"
#include "logbook/adif.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_paths.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {

// A QSO as an intake route hands it over, before the writer's checks.
struct QsoToRecord {
  std::string call;
  std::string mode;
  std::string satellite;
  logbook::FrequencyInput uplink_hz = 0.0;
  logbook::FrequencyInput downlink_hz = 0.0;
  std::optional<std::chrono::sys_seconds> qso_datetime;  // absent: now
  std::string band = "2m";
  std::string country;          // empty: no COUNTRY field
  int frequency_precision = 3;  // decimals of FREQ and FREQ_RX in MHz
};

class QsoRecorder {
 public:
  // The worker is shared with the log server, which stops it; a QSO recorded after the stop is
  // written and stored but not uploaded. The writer of paths.sat_db is shared with the upload
  // ledger (one is made when none is given).
  QsoRecorder(logbook::LogbookPaths paths, std::shared_ptr<uploads::UploadWorker> uploads,
              std::shared_ptr<logbook::LogbookWriter> writer = nullptr);

  const logbook::LogbookPaths& paths() const { return paths_; }

  // The writer's checks and the append (create_kavrel_adif), then the insertion of the record as
  // parse_adi_entry reads it back, answered once it is on disk. With an upload ledger, the QSO's
  // rows become queued in the same transaction (a failure there is printed, and the QSO is stored
  // all the same). Throws what they throw; nothing is queued.
  logbook::AdifWriteResult write_and_store(const QsoToRecord& qso, const formats::Settings& settings) const;
  // Queues the record text that write_and_store wrote for upload, with the settings it was
  // logged with.
  void queue_upload(const std::string& record, std::shared_ptr<const formats::Settings> settings) const;
  // Both steps: what /satlog does.
  logbook::AdifWriteResult record(const QsoToRecord& qso,
                                  std::shared_ptr<const formats::Settings> settings) const;

 private:
  logbook::LogbookPaths paths_;
  std::shared_ptr<uploads::UploadWorker> uploads_;
  std::shared_ptr<logbook::LogbookWriter> writer_;  // of paths_.sat_db
};

}  // namespace kavrel::log_server
