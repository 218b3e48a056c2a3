// Recording a QSO with the upload ledger: its rows are written in the transaction that stores it,
// queued for the services the settings configure and skipped for the others, and the worker then
// writes only what it learns (sending marks and outcomes), never a skipped row again.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_server/qso_recorder.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_rows.h"
#include "logbook/logbook_writer.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_plan.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {
using uploads::Service;
using uploads::UploadOutcome;
using uploads::UploadState;
using uploads::UploadWorker;
using uploads::Uploaders;
namespace {

class RecorderLedger : public ::testing::Test {
 protected:
  void SetUp() override { open_logbook_in(scratch_.path()); }
  // A logbook with its ledger in dir, and its writer.
  void open_logbook_in(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    paths_ = logbook::LogbookPaths::in(dir);
    logbook::init_logbook_db(paths_.sat_db);
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    uploads::UploadLedger(*logbook_).init();
    writer_ = logbook_->writer();
  }

  // "service state outcome" of every ledger row, in service order.
  std::vector<std::string> rows() const {
    std::vector<uploads::LedgerRow> rows = uploads::UploadLedger(*logbook_).newest_rows(100);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.service < b.service; });
    std::vector<std::string> out;
    for (const uploads::LedgerRow& row : rows) {
      out.push_back(std::string(service_name(row.service)) + " " + state_name(row.state) + " " + row.outcome);
    }
    return out;
  }

  static QsoToRecord qso() {
    QsoToRecord q;
    q.call = "JA1AB";
    q.mode = "FM";
    q.satellite = "SO-50";
    q.uplink_hz = 145850000.0;
    q.downlink_hz = 436795000.0;
    return q;
  }

  test_support::ScratchDir scratch_{"kavrel_recorder_ledger"};
  logbook::LogbookPaths paths_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::shared_ptr<logbook::LogbookWriter> writer_;
};

// Uploaders that come to what the real ones do: skipped when their settings are missing, else
// sent. The last one says when the QSO's uploads are through.
Uploaders like_the_real_ones(std::promise<void>& done) {
  auto uploader = [](Service service) {
    return [service](const std::string&, const formats::Settings& settings, std::stop_token) {
      if (auto why = uploads::not_configured(service, settings)) {
        return UploadOutcome{UploadState::skipped, *why};
      }
      return UploadOutcome{UploadState::sent, "taken"};
    };
  };
  return {uploader(Service::lotw), uploader(Service::eqsl), uploader(Service::clublog),
          [&done, qrz = uploader(Service::qrz)](const std::string& adi, const formats::Settings& s,
                                                std::stop_token stop) {
            UploadOutcome outcome = qrz(adi, s, stop);
            done.set_value();
            return outcome;
          }};
}

TEST_F(RecorderLedger, SkippedRowsCommitWithTheQsoAndTheWorkerWritesOnlyWhatItLearns) {
  const std::string tqsl = "TQSL_PATH = /opt/tqsl\nTQSL_LOCATION = Home\n";
  const std::string eqsl = "EQSL_API_URL = https://eqsl.example/upload\n";
  const std::string clublog = "CLUBLOG_API_URL = https://clublog.example/upload\n";
  const std::string qrz = "QRZ_API_KEY = AB12-CD34-EF56-7890\n";  // QRZ_API_URL: QRZ's own by default
  const std::string lotw_skipped = "LoTW skipped TQSL_PATH or TQSL_LOCATION not set";
  const std::string eqsl_skipped = "eQSL skipped EQSL_API_URL not set";
  const std::string clublog_skipped = "ClubLog skipped CLUBLOG_API_URL not set";
  const std::string qrz_skipped = "QRZ skipped QRZ_API_KEY not set";
  const struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> recorded;  // the rows once the QSO is stored
    std::vector<std::string> uploaded;  // the rows once the worker is through
    std::uint64_t worker_commits;       // a sending mark and an outcome per configured service
  } cases[] = {
      {"nothing_configured", "", {lotw_skipped, eqsl_skipped, clublog_skipped, qrz_skipped},
       {lotw_skipped, eqsl_skipped, clublog_skipped, qrz_skipped}, 0},
      {"location_blank", "TQSL_PATH = /opt/tqsl\nTQSL_LOCATION =   \n",
       {lotw_skipped, eqsl_skipped, clublog_skipped, qrz_skipped},
       {lotw_skipped, eqsl_skipped, clublog_skipped, qrz_skipped}, 0},
      {"lotw_only", tqsl, {"LoTW queued ", eqsl_skipped, clublog_skipped, qrz_skipped},
       {"LoTW sent taken", eqsl_skipped, clublog_skipped, qrz_skipped}, 2},
      {"eqsl_and_clublog", eqsl + clublog, {lotw_skipped, "eQSL queued ", "ClubLog queued ", qrz_skipped},
       {lotw_skipped, "eQSL sent taken", "ClubLog sent taken", qrz_skipped}, 4},
      {"qrz_only", qrz, {lotw_skipped, eqsl_skipped, clublog_skipped, "QRZ queued "},
       {lotw_skipped, eqsl_skipped, clublog_skipped, "QRZ sent taken"}, 2},
      {"qrz_url_blank", qrz + "QRZ_API_URL =\n",
       {lotw_skipped, eqsl_skipped, clublog_skipped, "QRZ skipped QRZ_API_URL not set"},
       {lotw_skipped, eqsl_skipped, clublog_skipped, "QRZ skipped QRZ_API_URL not set"}, 0},
      {"all_four", tqsl + eqsl + clublog + qrz, {"LoTW queued ", "eQSL queued ", "ClubLog queued ", "QRZ queued "},
       {"LoTW sent taken", "eQSL sent taken", "ClubLog sent taken", "QRZ sent taken"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::start_console_recording();
    open_logbook_in(scratch_.path() / c.name);
    test_support::stop_console_recording();
    std::promise<void> done;
    auto worker = std::make_unique<UploadWorker>(like_the_real_ones(done), uploads::UploadLedger(*logbook_));
    const QsoRecorder recorder(*logbook_, worker.get(), QsoRecorder::Ledger::kept);
    auto settings = std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n" + c.settings));

    test_support::start_console_recording();
    const RecordedQso recorded = recorder.write_and_store(qso(), *settings);
    test_support::stop_console_recording();
    EXPECT_TRUE(recorded.stored);
    EXPECT_EQ(writer_->activity().commits, 1u);  // the QSO and its rows: one transaction
    EXPECT_EQ(rows(), c.recorded);

    test_support::start_console_recording();
    recorder.queue_upload(recorded, settings);
    done.get_future().wait();
    worker->stop();
    test_support::stop_console_recording();
    EXPECT_EQ(rows(), c.uploaded);
    EXPECT_EQ(writer_->activity().commits, 1u + c.worker_commits);
  }
}

// An uploader of a service recorded skipped that comes to something else (settings it cannot
// read, say) has that outcome written over the skipped row.
TEST_F(RecorderLedger, AnUploaderOfASkippedServiceThatFailsHasItsOutcomeWritten) {
  std::promise<void> done;
  Uploaders uploaders{nullptr,
                      [](const std::string&, const formats::Settings&, std::stop_token) {
                        return UploadOutcome{UploadState::failed, "settings cannot be read"};
                      },
                      [](const std::string&, const formats::Settings&, std::stop_token) {
                        return UploadOutcome{UploadState::skipped, "CLUBLOG_API_URL not set"};
                      },
                      [&done](const std::string&, const formats::Settings&, std::stop_token) {
                        done.set_value();
                        return UploadOutcome{UploadState::skipped, "QRZ_API_KEY not set"};
                      }};
  auto worker = std::make_unique<UploadWorker>(uploaders, uploads::UploadLedger(*logbook_));
  const QsoRecorder recorder(*logbook_, worker.get(), QsoRecorder::Ledger::kept);
  auto settings = std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n"));
  test_support::start_console_recording();
  recorder.record(qso(), settings);
  done.get_future().wait();
  worker->stop();
  test_support::stop_console_recording();
  EXPECT_EQ(rows(), (std::vector<std::string>{"LoTW skipped TQSL_PATH or TQSL_LOCATION not set",
                                              "eQSL failed settings cannot be read",
                                              "ClubLog skipped CLUBLOG_API_URL not set",
                                              "QRZ skipped QRZ_API_KEY not set"}));
}

// What the recorder hands back: the record text and file, the QSO's identity as the logbook
// compares it, and whether it was stored; a repeat within the minute is written and queued again
// but not stored.
TEST_F(RecorderLedger, ARecordedQsoSaysWhatWasWrittenAndWhetherItWasStored) {
  auto worker = std::make_unique<UploadWorker>(Uploaders{}, uploads::UploadLedger(*logbook_));
  const QsoRecorder recorder(*logbook_, worker.get(), QsoRecorder::Ledger::kept);
  auto settings = std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n"));
  QsoToRecord first = qso();
  first.call = " ja1ab ";
  first.qso_datetime = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours{14} +
                       std::chrono::minutes{5} + std::chrono::seconds{9};
  QsoToRecord repeat = first;
  repeat.qso_datetime = *first.qso_datetime + std::chrono::seconds{40};
  const struct {
    const QsoToRecord& qso;
    bool stored;
  } cases[] = {{first, true}, {repeat, false}};
  test_support::start_console_recording();
  for (const auto& c : cases) {
    const RecordedQso recorded = recorder.record(c.qso, settings);
    EXPECT_EQ(recorded.stored, c.stored);
    EXPECT_EQ(recorded.identity, (logbook::QsoIdentity{"JA1AB", "20250131", "1405", "2m", "FM"}));
    EXPECT_EQ(recorded.path, paths_.log_dir / "SAT_real_time_log_2025_01.adi");
    EXPECT_TRUE(recorded.record.starts_with("<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>1405")) << recorded.record;
  }
  worker->stop();
  test_support::stop_console_recording();
}

// The queue keeps the key and the record's place: the uploaders get the record as the monthly log
// holds it (the logbook's row would give another text, its frequencies stored as numbers), for
// a stored QSO and for a repeat of it that the logbook did not store.
TEST_F(RecorderLedger, TheUploadersGetTheRecordAsTheMonthlyLogHoldsIt) {
  std::mutex mutex;
  std::vector<std::string> uploaded;
  std::promise<void> done;
  auto keep = [&](const std::string& adi, const formats::Settings&, std::stop_token) {
    std::lock_guard lock(mutex);
    uploaded.push_back(adi);
    if (uploaded.size() == 2) done.set_value();
    return UploadOutcome{UploadState::sent, "taken"};
  };
  auto worker = std::make_unique<UploadWorker>(Uploaders{keep, nullptr, nullptr}, uploads::UploadLedger(*logbook_));
  const QsoRecorder recorder(*logbook_, worker.get(), QsoRecorder::Ledger::kept);
  auto settings = std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n"));
  QsoToRecord first = qso();
  first.qso_datetime = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours{14};
  QsoToRecord repeat = first;
  repeat.qso_datetime = *first.qso_datetime + std::chrono::seconds{40};
  test_support::start_console_recording();
  const RecordedQso stored = recorder.record(first, settings);
  const RecordedQso again = recorder.record(repeat, settings);
  done.get_future().wait();
  worker->stop();
  test_support::stop_console_recording();
  ASSERT_FALSE(again.stored);
  EXPECT_EQ(uploaded, (std::vector<std::string>{stored.record, again.record}));
  // Read from its place alone (no logbook to fall back on): the offset the append returned.
  uploads::UploadItem at_place;
  at_place.qso = again.identity;
  at_place.place = uploads::RecordPlace{again.path, again.offset, platform::native_line_ends(again.record).size()};
  EXPECT_GT(again.offset, 0u);
  EXPECT_EQ(uploads::record_text_for_upload(at_place, nullptr), again.record);
  sqlite::Database db(paths_.sat_db);
  EXPECT_NE(logbook::adif_record_from_row(logbook::find_qsos_by_identity(db, {stored.identity}).at(stored.identity)),
            stored.record);
}

}  // namespace
}  // namespace kavrel::log_server
