// A thread that runs a callback at once (when asked), then every interval and whenever a run is
// requested; stopped and joined by its owner (stop() or the destructor).
// Starts: the constructor, on the owner's thread. Stops and joins: stop() or the destructor, on
// the owner's thread; a run in progress ends first (its stop token is then set).
// Blocks: only stop(), for the run in progress; request_run() never blocks and drops a request
// while one is already waiting or running.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kavrel::platform {

class PeriodicWorker {
 public:
  using Callback = std::function<void(std::stop_token stop)>;

  struct Options {
    std::string thread_name{};              // set by the thread itself; empty: none
    std::chrono::milliseconds interval{0};  // between the end of a run and the next; 0: only on request
    bool run_at_start = true;               // the first run comes at once
  };

  PeriodicWorker(Options options, Callback callback);
  ~PeriodicWorker();  // stop()
  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;

  enum class Request { started, running, stopped };
  // started: a run begins shortly; running: one is running or already asked for (the request is
  // dropped); stopped: the worker is stopping.
  Request request_run() EXCLUDES(mutex_);

  // Sets the run's stop token, wakes the thread and joins it. Idempotent.
  void stop() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);

  const Options options_;
  const Callback callback_;
  Mutex mutex_;
  CondVar wake_;
  bool requested_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::stop_source stop_;  // requested under mutex_; the runs' token
  std::thread thread_;     // last: started after everything it uses; joined by stop()
};

}  // namespace kavrel::platform
