// Recording a QSO: write, store, queue.
#include "log_server/qso_recorder.h"

#include <stdexcept>

#include "platform/platform.h"
#include "text/text.h"
#include "uploads/satellite_names.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {

QsoRecorder::QsoRecorder(const logbook::Logbook& logbook, uploads::UploadWorker* uploads, Ledger ledger,
                         const uploads::TqslSatellites* satellites, const QsoBroadcast* broadcast)
    : logbook_(logbook),
      uploads_(uploads),
      writer_(*logbook_.writer()),
      ledger_(ledger),
      satellites_(satellites),
      broadcast_(broadcast) {}

RecordedQso QsoRecorder::write_and_store(const QsoToRecord& qso, const formats::Settings& settings) const {
  RecordedQso recorded;
  QsoToRecord named = qso;
  const std::shared_ptr<const uploads::TqslConfig> config = satellites_ ? satellites_->current() : nullptr;
  named.satellite = uploads::lotw_satellite_name(qso.satellite, config.get());
  static_cast<logbook::AdifWriteResult&>(recorded) = logbook::create_kavrel_adif(named, settings, paths().log_dir);
  const logbook::QsoRecord record =
      logbook::parse_adi_entry(text::trim(text::line_feeds_to_blanks(recorded.record)), *logbook_.dxcc());
  recorded.identity = logbook::get_qso_identity(record);
  // Against the QSOs stored before it, on the writer's connection: a few indexed lookups.
  const auto read_news = [&](sqlite::Database& db) {
    try {
      if (const std::optional<std::int64_t> id = logbook::row_id_of(db, recorded.identity)) {
        recorded.news = logbook::new_marks_of_row(db, *id);
      }
    } catch (const std::exception&) {
      recorded.news.reset();  // the reply goes without them; the QSO is stored all the same
    }
  };
  if (!uploads_ || ledger_ == Ledger::none) {
    recorded.stored = writer_.insert(record, read_news).stored;
    if (!recorded.stored) recorded.news.reset();
    if (recorded.stored && broadcast_) broadcast_->send(recorded.record);
    return recorded;
  }
  // The ledger's rows commit with the QSO, queued or skipped: no second write before the answer.
  std::vector<uploads::Service> skipped;
  const logbook::LogbookWriter::InsertResult inserted = writer_.insert(record, [&](sqlite::Database& db) {
    read_news(db);
    skipped = uploads::UploadLedger::mark_recorded_in(db, recorded.identity, settings);
  });
  recorded.stored = inserted.stored;
  if (!recorded.stored) recorded.news.reset();
  recorded.ledger_rows = true;
  // On the LAN once it is on disk; a duplicate is not sent again.
  if (recorded.stored && broadcast_) broadcast_->send(recorded.record);
  if (inserted.with_error) {
    // Rolled back alone: the worker writes the outcomes of every service itself.
    skipped.clear();
    try {
      std::rethrow_exception(inserted.with_error);
    } catch (const std::exception& e) {
      uploads::UploadLedger::report_failure(e);
    } catch (...) {
    }
  }
  recorded.skipped = std::move(skipped);
  return recorded;
}

void QsoRecorder::queue_upload(const RecordedQso& recorded,
                               std::shared_ptr<const formats::Settings> settings) const {
  if (!uploads_) return;
  uploads::UploadItem item;
  item.adi = recorded.record;
  item.settings = std::move(settings);
  if (recorded.ledger_rows) {
    item.qso = recorded.identity;
    item.recorded_skipped = recorded.skipped;
    // The queue keeps the key and this place; the text is read there again at its turn.
    item.place = uploads::RecordPlace{recorded.path, recorded.offset,
                                      platform::native_line_ends(recorded.record).size()};
  }
  uploads_->enqueue(std::move(item));
}

RecordedQso QsoRecorder::record(const QsoToRecord& qso, std::shared_ptr<const formats::Settings> settings) const {
  if (!settings) throw std::runtime_error("Settings are not loaded");
  RecordedQso recorded = write_and_store(qso, *settings);
  queue_upload(recorded, std::move(settings));
  return recorded;
}

}  // namespace kavrel::log_server
