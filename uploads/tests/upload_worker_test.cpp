// The report/serial split, the worker's step for one item (order, error skipping), the worker
// under concurrent producers, and its stop.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "uploads/tests/upload_test_support.h"
#include "uploads/upload_worker.h"

namespace kavrel::uploads {
using formats::Settings;
namespace {

struct SplitCase {
  const char* name;
  std::string input;
  std::string expected;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }


class SplitRst : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRst, RewritesCombinedFieldsOnly) {
  EXPECT_EQ(split_rst_fields(GetParam().input), GetParam().expected);
}

const std::string kBuilt =
    "<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <RST_RCVD:2>59 <RST_SENT:2>59 "
    "<BAND:2>2m <EOR>\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SplitRst,
    ::testing::Values(
        SplitCase{"bare_reports_unchanged", kBuilt, kBuilt},
        SplitCase{"both_sides",
                  "<CALL:4>TEST<RST_RCVD:6>59 002<RST_SENT:6>59 001<BAND:2>2m <EOR>\n",
                  "<CALL:4>TEST<RST_RCVD:2>59<RST_SENT:2>59<BAND:2>2m  <STX:3>001  <SRX:3>002 "
                  "<EOR>\n"},
        SplitCase{"three_digit_report", "<RST_SENT:7>599 123 <EOR>",
                  "<RST_SENT:3>599 <STX:3>123 <EOR>"},
        SplitCase{"serial_outside_declared_length", "<RST_SENT:2>59 001 <EOR>",
                  "<RST_SENT:2>59 <STX:3>001 <EOR>"},
        SplitCase{"four_digit_report", "<RST_SENT:8>5999 001 <EOR>", "<RST_SENT:8>5999 001 <EOR>"},
        SplitCase{"one_digit_report", "<RST_SENT:5>5 001 <EOR>", "<RST_SENT:5>5 001 <EOR>"},
        SplitCase{"letters_after_report", "<RST_SENT:5>59 AB <EOR>", "<RST_SENT:5>59 AB <EOR>"},
        SplitCase{"lower_case_tag", "<rst_sent:6>59 001 <EOR>", "<rst_sent:6>59 001 <EOR>"},
        SplitCase{"slash_eor", "<RST_RCVD:6>57 042 </EOR>", "<RST_RCVD:2>57 <SRX:3>042 </EOR>"},
        SplitCase{"multi_space_serial", "<RST_SENT:9>59   1234<EOR>",
                  "<RST_SENT:2>59 <STX:4>1234 <EOR>"}),
    [](const auto& info) { return std::string(info.param.name); });

UploadItem item_of(std::string adi, std::shared_ptr<const Settings> settings) {
  UploadItem item;
  item.adi = std::move(adi);
  item.settings = std::move(settings);
  return item;
}

// Records every uploader call as "<service>:<record>".
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  Uploader make(const std::string& service, const std::string& fail_on = "") {
    return [this, service, fail_on](const std::string& adif, const Settings&, std::stop_token) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(service + ":" + adif);
      }
      if (!fail_on.empty() && adif == fail_on) throw std::runtime_error(service + " failed");
      return UploadOutcome{UploadState::sent, service + " took it"};
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

TEST(UploadItem, ErrorSkipsRestOfThatItemOnlyAndIsPrinted) {
  CallLog log;
  Uploaders uploaders{log.make("lotw", "A"), log.make("eqsl", "B"), log.make("clublog")};
  auto settings = test_support::settings_from("");
  test_support::start_console_recording();
  for (const char* adi : {"A", "B", "C"}) process_upload_item(test_support::upload_item(adi, settings), uploaders);
  process_upload_item(test_support::upload_item("D", nullptr), uploaders);
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"lotw:A", "lotw:B", "eqsl:B", "lotw:C",
                                                      "eqsl:C", "clublog:C"}));
  EXPECT_EQ(out,
            "[UPLOAD ERROR] lotw failed\n[UPLOAD ERROR] eqsl failed\n"
            "[UPLOAD ERROR] no settings for the upload\n");
}

TEST(UploadItem, UploadersGetTheSplitText) {
  CallLog log;
  Uploaders uploaders{log.make("lotw"), log.make("eqsl"), log.make("clublog")};
  process_upload_item(test_support::upload_item("<RST_SENT:6>59 001 <EOR>\n", test_support::settings_from("")), uploaders);
  const std::string split = "<RST_SENT:2>59 <STX:3>001 <EOR>\n";
  EXPECT_EQ(log.snapshot(),
            (std::vector<std::string>{"lotw:" + split, "eqsl:" + split, "clublog:" + split}));
}

TEST(UploadWorker, ConcurrentProducersStartOneWorkerAndKeepOrder) {
  CallLog log;
  UploadWorker worker({log.make("lotw"), log.make("eqsl"), log.make("clublog")});
  auto settings = test_support::settings_from("");
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 25;

  test_support::start_console_recording();
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerProducer; ++i) {
        worker.enqueue(item_of("P" + std::to_string(p) + "-" + std::to_string(i), settings));
      }
    });
  }
  go = true;
  for (auto& t : producers) t.join();

  const std::size_t expected = 3 * kProducers * kPerProducer;
  for (int i = 0; i < 1000 && log.snapshot().size() < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string out = test_support::stop_console_recording();

  auto calls = log.snapshot();
  ASSERT_EQ(calls.size(), expected);
  EXPECT_EQ(out, "[UPLOAD] Worker started\n");
  // Each QSO's three uploads run back to back, LoTW first; each producer's QSOs in its order.
  std::vector<int> next(kProducers, 0);
  for (std::size_t k = 0; k < calls.size(); k += 3) {
    std::string record = calls[k].substr(5);
    ASSERT_EQ(calls[k], "lotw:" + record);
    ASSERT_EQ(calls[k + 1], "eqsl:" + record);
    ASSERT_EQ(calls[k + 2], "clublog:" + record);
    int p = std::stoi(record.substr(1, record.find('-') - 1));
    int i = std::stoi(record.substr(record.find('-') + 1));
    EXPECT_EQ(i, next[p]++) << record;
  }
}

// An uploader that runs until it is let go: by the stop request (when it honours it, as the real
// uploaders do) or by the test.
// Shared with the uploader it makes, which may outlive the test's use of it.
struct HeldUploader : std::enable_shared_from_this<HeldUploader> {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, released = false, finished = false;

  Uploader make(CallLog& log, bool honours_stop) {
    return [this, self = shared_from_this(), &log, honours_stop](const std::string& adif, const Settings& s,
                                                                 std::stop_token stop) {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      std::stop_callback wake(stop, [this] {
        std::lock_guard inner(mutex);
        changed.notify_all();
      });
      changed.wait(lock, [&] { return released || (honours_stop && stop.stop_requested()); });
      const bool cut = !released;
      lock.unlock();
      UploadOutcome outcome = cut ? UploadOutcome{UploadState::unknown, "cut"} : log.make("lotw")(adif, s, stop);
      lock.lock();
      finished = true;
      changed.notify_all();
      return outcome;
    };
  }
  void await_start() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool await_finish(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return finished; });
  }
};

// The stop drops what is queued, has the upload in progress end at once and joins the thread;
// nothing further of that QSO runs, and a QSO queued after the stop is dropped too.
TEST(UploadWorker, StopEndsTheUploadInProgressDropsTheQueueAndJoins) {
  CallLog log;
  auto held = std::make_shared<HeldUploader>();
  UploadWorker worker({held->make(log, true), log.make("eqsl"), log.make("clublog")});
  auto settings = test_support::settings_from("");
  test_support::start_console_recording();
  for (const char* adi : {"A", "B", "C"}) worker.enqueue(item_of(adi, settings));
  held->await_start();
  // Far longer than any stop takes: only a stop that does not wait for the upload returns.
  std::future<bool> stopped = std::async(std::launch::async, [&] { return worker.stop(std::chrono::minutes(10)); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "stop waited for the upload in progress";
  EXPECT_TRUE(stopped.get()) << "the thread was not joined";
  worker.enqueue(item_of("D", settings));
  std::string out = test_support::stop_console_recording();
  EXPECT_TRUE(log.snapshot().empty());
  EXPECT_EQ(out, "[UPLOAD] Worker started\n");
}

// An uploader that does not end: the stop gives up waiting and says so once; the thread, never
// detached, is joined by the worker's destructor when its upload ends.
TEST(UploadWorker, StopLeavesAnUploadThatDoesNotEndAndSaysSo) {
  CallLog log;
  auto held = std::make_shared<HeldUploader>();
  auto settings = test_support::settings_from("");
  test_support::start_console_recording();
  {
    UploadWorker worker({held->make(log, false), log.make("eqsl"), log.make("clublog")});
    worker.enqueue(item_of("A", settings));
    held->await_start();
    EXPECT_FALSE(worker.stop(std::chrono::milliseconds(100)));
    EXPECT_FALSE(worker.stop(std::chrono::milliseconds(100)));
    held->release();
  }
  ASSERT_TRUE(held->await_finish(std::chrono::seconds(0))) << "the destructor did not join the thread";
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out, "[UPLOAD] Worker started\n[UPLOAD] Stop: the upload in progress was left to finish on its own\n");
  // The stop came before the upload ended: the QSO's later uploads do not run.
  EXPECT_EQ(log.snapshot(), std::vector<std::string>{"lotw:A"});
}

}  // namespace
}  // namespace kavrel::uploads
