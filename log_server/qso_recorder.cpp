// Recording a QSO: write, store, queue.
#include "log_server/qso_recorder.h"

#include <stdexcept>

#include "text/text.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {

QsoRecorder::QsoRecorder(logbook::LogbookPaths paths, std::shared_ptr<uploads::UploadWorker> uploads,
                         std::shared_ptr<logbook::LogbookWriter> writer)
    : paths_(std::move(paths)), uploads_(std::move(uploads)), writer_(std::move(writer)) {
  if (!writer_) writer_ = std::make_shared<logbook::LogbookWriter>(paths_.sat_db);
}

logbook::AdifWriteResult QsoRecorder::write_and_store(const QsoToRecord& qso,
                                                      const formats::Settings& settings) const {
  logbook::AdifWriteResult written = logbook::create_kavrel_adif(
      qso.call, qso.mode, qso.satellite, qso.uplink_hz, qso.downlink_hz, settings, qso.qso_datetime,
      qso.band, qso.country, paths_.log_dir, qso.frequency_precision);
  logbook::QsoRecord record =
      logbook::parse_adi_entry(text::trim(text::line_feeds_to_blanks(written.record)), paths_.dxcc_db);
  if (!uploads_ || !uploads_->keeps_ledger()) {
    writer_->insert(record);
    return written;
  }
  // The ledger's queued rows commit with the QSO: no second write before the answer.
  const logbook::QsoIdentity identity = logbook::get_qso_identity(record);
  std::exception_ptr ledger_error;
  writer_->insert(
      record,
      [&identity](sqlite::Database& db) {
        uploads::ledger_mark_queued_in(db, identity, {uploads::ALL_SERVICES.begin(), uploads::ALL_SERVICES.end()});
      },
      &ledger_error);
  if (ledger_error) {
    try {
      std::rethrow_exception(ledger_error);
    } catch (const std::exception& e) {
      uploads::report_ledger_failure(e);
    } catch (...) {
    }
  }
  return written;
}

void QsoRecorder::queue_upload(const std::string& record,
                               std::shared_ptr<const formats::Settings> settings) const {
  if (uploads_) uploads_->enqueue(record, std::move(settings), uploads_->keeps_ledger());
}

logbook::AdifWriteResult QsoRecorder::record(const QsoToRecord& qso,
                                             std::shared_ptr<const formats::Settings> settings) const {
  if (!settings) throw std::runtime_error("Settings are not loaded");
  logbook::AdifWriteResult written = write_and_store(qso, *settings);
  queue_upload(written.record, std::move(settings));
  return written;
}

}  // namespace kavrel::log_server
