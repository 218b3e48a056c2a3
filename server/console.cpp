// Line-atomic console writers shared by every thread of the log server.
#include "server/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kavrel {
namespace {
// Never destroyed: background threads may still print while the process exits.
std::mutex& console_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

void write_locked(std::FILE* stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void console_out(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_locked(stdout, text);
}

void console_err(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_locked(stderr, text);
}

void console_write(std::string_view text) { write_locked(stdout, text); }

}  // namespace kavrel
