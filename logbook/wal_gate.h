// The gate that holds new read snapshots of the logbook back while its writer cuts a write-ahead
// log grown past its bound: a snapshot begun during the cut would keep the log from starting over.
// The writer closes and opens it; the searches' readers pass it before each search. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavrel::logbook {

class WalGate {
 public:
  // A reader about to begin a snapshot: returns at once while the gate is open, else when it
  // opens, or after `longest` (a search is held back, never failed).
  void pass(std::chrono::milliseconds longest = std::chrono::milliseconds(2000)) const;
  // The writer, around its cut.
  void close();
  void open();
  // How many times a reader waited at the closed gate.
  unsigned long long held_back() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool closed_ = false;
  mutable unsigned long long held_back_ = 0;
};

}  // namespace kavrel::logbook
