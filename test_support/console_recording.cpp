// The recording console sink.
#include "test_support/console_recording.h"

#include <memory>
#include <stdexcept>

namespace kavrel::test_support {

ConsoleRecording::ConsoleRecording() { previous_ = platform::set_console_sink(this); }

ConsoleRecording::~ConsoleRecording() { platform::set_console_sink(previous_); }

void ConsoleRecording::write(platform::ConsoleStream stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  (stream == platform::ConsoleStream::err ? err_ : out_).append(bytes);
}

std::string ConsoleRecording::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ConsoleRecording::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

namespace {
std::unique_ptr<ConsoleRecording>& running() {
  static std::unique_ptr<ConsoleRecording> recording;
  return recording;
}
}  // namespace

void start_console_recording() {
  running().reset();  // one left by a test that stopped early
  running() = std::make_unique<ConsoleRecording>();
}

std::string stop_console_recording() {
  if (!running()) throw std::logic_error("no console recording is running");
  std::string out = running()->out();
  running().reset();
  return out;
}

}  // namespace kavrel::test_support
