// The periodic worker: when its runs come (at once, every interval, on request), which requests
// it drops, and that its stop sets the run's token and joins the thread after the run ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/periodic_worker.h"

namespace kavrel::platform {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for the count to reach n.
bool reaches(const std::atomic<int>& count, int n) {
  for (int i = 0; i < 1000 && count.load() < n; ++i) std::this_thread::sleep_for(10ms);
  return count.load() >= n;
}

TEST(PeriodicWorker, RunsAtStartEveryIntervalAndOnRequestOnly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds interval;
    bool run_at_start;
    int runs_without_request;  // after 300 ms
  };
  const Case cases[] = {
      {"at start, then every 50 ms", 50ms, true, 3},
      {"every 50 ms, the first after one interval", 50ms, false, 2},
      {"at start, then on request only", 0ms, true, 1},
      {"on request only", 0ms, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> runs{0};
    PeriodicWorker worker({.interval = c.interval, .run_at_start = c.run_at_start},
                          [&](std::stop_token) { ++runs; });
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(runs.load(), c.runs_without_request);
    if (c.interval.count() == 0) {
      EXPECT_EQ(runs.load(), c.runs_without_request);
    }
    const int before = runs.load();
    EXPECT_EQ(worker.request_run(), PeriodicWorker::Request::started);
    EXPECT_TRUE(reaches(runs, before + 1));
  }
}

// A request while a run is under way is dropped (running); the stop sets the run's token, waits
// for the run to end and joins; requests after it are refused (stopped).
TEST(PeriodicWorker, DropsARequestDuringARunAndStopJoinsAfterTheRun) {
  std::promise<void> started;
  std::atomic<bool> saw_stop{false};
  std::atomic<int> runs{0};
  PeriodicWorker worker({.thread_name = "KavrelTest", .interval = 0ms, .run_at_start = false},
                        [&](std::stop_token stop) {
                          if (runs++ == 0) started.set_value();
                          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                          saw_stop = true;
                        });
  EXPECT_EQ(worker.request_run(), PeriodicWorker::Request::started);
  started.get_future().wait();
  EXPECT_EQ(worker.request_run(), PeriodicWorker::Request::running);
  worker.stop();
  EXPECT_TRUE(saw_stop.load());
  EXPECT_EQ(runs.load(), 1) << "the dropped request ran";
  EXPECT_EQ(worker.request_run(), PeriodicWorker::Request::stopped);
  worker.stop();  // idempotent
}

}  // namespace
}  // namespace kavrel::platform
