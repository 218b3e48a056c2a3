// The write-ahead log's gate: one flag under a mutex, readers waiting on its condition.
#include "logbook/wal_gate.h"

namespace kavrel::logbook {

void WalGate::pass(std::chrono::milliseconds longest) const {
  std::unique_lock lock(mutex_);
  if (!closed_) return;
  ++held_back_;
  opened_.wait_for(lock, longest, [this] { return !closed_; });
}

void WalGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void WalGate::open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  opened_.notify_all();
}

unsigned long long WalGate::held_back() const {
  std::lock_guard lock(mutex_);
  return held_back_;
}

}  // namespace kavrel::logbook
