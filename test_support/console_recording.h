// A recording console for tests: while one is alive, every console line of the process (from
// any thread) is kept in memory instead of reaching the terminal, so a test checks exactly what
// the operator would see. Create and destroy it on the test's thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kavrel::test_support {

class ConsoleRecording : public platform::ConsoleSink {
 public:
  ConsoleRecording();   // installs itself
  ~ConsoleRecording() override;  // puts back the sink it replaced
  ConsoleRecording(const ConsoleRecording&) = delete;
  ConsoleRecording& operator=(const ConsoleRecording&) = delete;

  void write(platform::ConsoleStream stream, std::string_view bytes) override;

  std::string out() const;  // what went to standard output, in order
  std::string err() const;  // what went to standard error

 private:
  mutable std::mutex mutex_;
  std::string out_, err_;
  platform::ConsoleSink* previous_ = nullptr;
};

// For tests written around one capture at a time: starts a recording (ending one that a failed
// test left running) and ends it, returning its standard output.
void start_console_recording();
std::string stop_console_recording();

}  // namespace kavrel::test_support
