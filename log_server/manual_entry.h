// Manual QSO entry's recording: the duplicate test against the logbook writer's identities, then
// the same QsoRecorder as an automatic QSO. One ManualEntry serves the server's route threads,
// which call record() concurrently; its lock orders them from the test to the insertion.
#pragma once

#include <memory>
#include <mutex>

#include "formats/settings.h"
#include "log_server/qso_recorder.h"
#include "logbook/adif_writer.h"

namespace kavrel::log_server {

struct ManualOutcome {
  enum class Status { recorded, duplicate };
  Status status = Status::recorded;
  RecordedQso written;  // recorded: the record, the monthly ADIF log's path, the identity
};

class ManualEntry {
 public:
  // The recorder outlives the entry (both are the log server's, or a test's).
  explicit ManualEntry(const QsoRecorder& recorder);

  // qso as parse_manual_request gives it. Under the lock: the duplicate test (the writer's
  // stored identities, kept up to date as its insertions keep them), the ADIF write and the
  // logbook insertion; then, without it, the upload queue. A duplicate writes, stores and queues
  // nothing. File and database failures throw.
  ManualOutcome record(const QsoToRecord& qso, std::shared_ptr<const formats::Settings> settings);

 private:
  const QsoRecorder& recorder_;
  // Held from the duplicate test to the end of the logbook insertion, so two manual entries of
  // the same contact cannot both pass the test.
  std::mutex lock_;
};

}  // namespace kavrel::log_server
