// Line-atomic console writers shared by every thread of the log server, with the escaping that
// keeps network text from steering the operator's terminal.
#include "platform/console.h"

#include "platform/immortal.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "text/text.h"

namespace kavrel::platform {
namespace {
// Never destroyed: background threads may still print while the process exits.
std::mutex& console_mutex() {
  static platform::Immortal<std::mutex> m;
  return *m;
}

// The installed sink, read and replaced under the console mutex; null: the standard streams.
ConsoleSink* current_sink = nullptr;

void write_locked(ConsoleStream stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
  if (current_sink) {
    current_sink->write(stream, text);
    return;
  }
  std::FILE* file = stream == ConsoleStream::err ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void append_escape(std::string& out, const char* prefix, unsigned char value) {
  static const char* HEX = "0123456789abcdef";
  out += prefix;
  out += HEX[value >> 4];
  out += HEX[value & 0xF];
}

// The text as it may reach the terminal; a block keeps line feeds, tabs and CR LF.
std::string shown(std::string_view text, bool block) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if (block && (c == '\n' || c == '\t' || crlf)) {
        out += static_cast<char>(c);
      } else {
        append_escape(out, "\\x", c);
      }
      ++i;
    } else if (std::size_t n = text::utf8_sequence_length(text.substr(i), &cp); n == 0) {
      append_escape(out, "\\x", c);
      ++i;
    } else if (text::is_control_character(cp)) {
      append_escape(out, "\\u00", static_cast<unsigned char>(cp));  // C1 control
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}
}  // namespace

ConsoleSink* set_console_sink(ConsoleSink* sink) {
  std::lock_guard lock(console_mutex());
  ConsoleSink* previous = current_sink;
  current_sink = sink;
  return previous;
}

void console_out(std::string_view line) { write_locked(ConsoleStream::out, shown(line, false) + '\n'); }

void console_out_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += shown(line, false);
    text += '\n';
  }
  write_locked(ConsoleStream::out, text);
}

void console_err(std::string_view line) { write_locked(ConsoleStream::err, shown(line, false) + '\n'); }

void console_write(std::string_view text) { write_locked(ConsoleStream::out, shown(text, true)); }

void console_write_bright_red(std::string_view text) {
  write_locked(ConsoleStream::out, "\x1b[91m" + shown(text, true) + "\x1b[0m\n");
}

}  // namespace kavrel::platform
