// The periodic worker's loop: wait for the due time, a request or the stop; run; repeat.
#include "platform/periodic_worker.h"

#include "platform/platform.h"

namespace kavrel::platform {

PeriodicWorker::PeriodicWorker(Options options, Callback callback)
    : options_(std::move(options)), callback_(std::move(callback)) {
  {
    MutexLock lock(mutex_);
    requested_ = options_.run_at_start;
  }
  thread_ = std::thread([this] { run(); });
}

PeriodicWorker::~PeriodicWorker() { stop(); }

PeriodicWorker::Request PeriodicWorker::request_run() {
  MutexLock lock(mutex_);
  if (stopping_) return Request::stopped;
  if (running_ || requested_) return Request::running;
  requested_ = true;
  wake_.notify_all();
  return Request::started;
}

void PeriodicWorker::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    stop_.request_stop();
    wake_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicWorker::run() {
  if (!options_.thread_name.empty()) set_thread_name(options_.thread_name.c_str());
  const auto interval = options_.interval;
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    {
      MutexLock lock(mutex_);
      while (!stopping_ && !requested_) {
        if (interval.count() == 0) {
          wake_.wait(mutex_);
        } else {
          wake_.wait_until(mutex_, next);
          if (std::chrono::steady_clock::now() >= next) requested_ = true;
        }
      }
      if (stopping_) return;
      requested_ = false;
      running_ = true;
    }
    callback_(stop_.get_token());
    {
      MutexLock lock(mutex_);
      running_ = false;
    }
    next = std::chrono::steady_clock::now() + interval;
  }
}

}  // namespace kavrel::platform
