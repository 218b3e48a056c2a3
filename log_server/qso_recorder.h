// The one way a QSO is recorded, for both intake routes: the ADIF record appended to the monthly
// log, the QSO stored once in the logbook (DXCC enriched) through the logbook's writer, then
// queued for upload. Route threads call it concurrently; it holds no lock of its own
// (manual entry takes its own; the writer groups concurrent insertions into one commit).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/settings.h"
#include "log_server/qso_broadcast.h"
#include "logbook/adif_reader.h"
#include "logbook/adif_writer.h"
#include "logbook/first_qsos.h"
#include "logbook/logbook.h"
#include "logbook/logbook_paths.h"
#include "logbook/logbook_writer.h"
#include "uploads/tqsl_config.h"
#include "uploads/upload_outcome.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {

// A QSO as an intake route hands it over, before the writer's checks.
using QsoToRecord = logbook::AdifQso;

// What the recorder recorded: the record text and the monthly ADIF log it was appended to (the
// writer's result, which the routes answer with), the QSO's identity, whether the logbook stored
// it (false: it held the identity already), and what the upload ledger got with it.
struct RecordedQso : logbook::AdifWriteResult {
  logbook::QsoIdentity identity;
  bool stored = false;
  bool ledger_rows = false;                 // its ledger rows were written with it
  std::vector<uploads::Service> skipped;    // of those, the ones written skipped
  // Stored: whether it is the logbook's first QSO of its call, of its call on its satellite and
  // of its entity (first_qsos.h), read in the transaction that stores it; none when not stored
  // or when they could not be read.
  std::optional<logbook::NewMarks> news;
};

class QsoRecorder {
 public:
  // Whether the satellite logbook keeps the upload ledger (its owner created it, and the upload
  // worker writes the outcomes there through the same writer).
  enum class Ledger { none, kept };
  // The logbook, the worker (none: nothing is uploaded), the satellite list and the broadcast are
  // the log server's, which outlives the recorder and stops the worker; a QSO recorded after the
  // stop is written and stored but not uploaded. The logbook's writer is the upload ledger's too;
  // its DXCC lookup enriches the record. The satellite name is written as TQSL's satellite list
  // names it (lotw_satellite_name, with the list of satellites when given). A QSO the logbook
  // stores (not a duplicate) is sent to broadcast, when given, after its commit.
  QsoRecorder(const logbook::Logbook& logbook, uploads::UploadWorker* uploads, Ledger ledger = Ledger::none,
              const uploads::TqslSatellites* satellites = nullptr, const QsoBroadcast* broadcast = nullptr);

  const logbook::LogbookPaths& paths() const { return logbook_.paths(); }
  const logbook::Logbook& logbook() const { return logbook_; }
  // The satellite list names are checked against; none in tests that give none.
  const uploads::TqslSatellites* satellites() const { return satellites_; }

  // The writer's checks and the append (create_kavrel_adif), then the insertion of the record as
  // parse_adi_entry reads it back, answered once it is on disk. With the upload ledger, the QSO's
  // rows are written in the same transaction, queued or skipped by the settings
  // (UploadLedger::mark_recorded_in; a failure there is printed, and the QSO is stored all the same).
  // A stored QSO's new marks are read in that transaction, before the ledger's rows.
  // Throws what they throw; nothing is queued.
  RecordedQso write_and_store(const QsoToRecord& qso, const formats::Settings& settings) const;
  // Whether the logbook holds a QSO of this identity (LogbookWriter::holds).
  bool holds(const logbook::QsoIdentity& identity) const { return writer_.holds(identity); }
  // The logbook's writer, for the routes that write beside the QSOs (the paper QSL mark).
  logbook::LogbookWriter& writer() const { return writer_; }
  // Queues what write_and_store recorded for upload, with the settings it was logged with.
  void queue_upload(const RecordedQso& recorded, std::shared_ptr<const formats::Settings> settings) const;
  // Both steps: what /satlog does.
  RecordedQso record(const QsoToRecord& qso, std::shared_ptr<const formats::Settings> settings) const;

 private:
  const logbook::Logbook& logbook_;
  uploads::UploadWorker* uploads_;
  logbook::LogbookWriter& writer_;  // the logbook's
  Ledger ledger_;
  const uploads::TqslSatellites* satellites_;
  const QsoBroadcast* broadcast_;
};

}  // namespace kavrel::log_server
