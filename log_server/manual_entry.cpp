// Manual QSO entry's recording: duplicate test, ADIF write and logbook insertion under the
// entry's lock, then the upload queue.
#include "log_server/manual_entry.h"

#include <stdexcept>
#include <utility>

#include "logbook/qso_identity.h"
#include "logbook/qso_record.h"
#include "log_server/time_context.h"

namespace kavrel::log_server {

ManualEntry::ManualEntry(const QsoRecorder& recorder) : recorder_(recorder) {}

ManualOutcome ManualEntry::record(const QsoToRecord& qso, std::shared_ptr<const formats::Settings> settings) {
  if (!settings) throw std::runtime_error("Settings are not loaded");
  if (!qso.qso_datetime) throw std::logic_error("A manual QSO carries its time");

  auto [utc_date, utc_time] = date_time_digits(*qso.qso_datetime, 0);
  logbook::QsoRecord probe;
  probe.set("call", qso.call);
  probe.set("qso_date", utc_date);
  probe.set("time_on", utc_time);
  probe.set("band", qso.band);
  probe.set("mode", qso.mode);
  const logbook::QsoIdentity identity = logbook::get_qso_identity(probe);

  ManualOutcome outcome;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (recorder_.holds(identity)) {
      outcome.status = ManualOutcome::Status::duplicate;
      return outcome;
    }
    outcome.written = recorder_.write_and_store(qso, *settings);
  }
  recorder_.queue_upload(outcome.written, std::move(settings));
  return outcome;
}

}  // namespace kavrel::log_server
