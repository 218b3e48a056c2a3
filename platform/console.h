// Console output of the log server. Any thread may call these: each line is written whole
// (lines of two threads never mix) and flushed at once, also when the stream is a pipe or file.
// Much of what is printed comes from the network, so nothing reaches the terminal raw: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 are written as escapes (\x1b, \u009b,
// \xff); other text, Japanese and marks such as ✔ included, passes unchanged.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kavrel::platform {

// One line each: every control character is escaped, line feeds and tabs included.
void console_out(std::string_view line);   // standard output, line end added
void console_err(std::string_view line);   // error output, line end added
// Several lines to standard output as console_out writes each, in one piece: no other thread's
// line comes between them.
void console_out_lines(std::initializer_list<std::string_view> lines);
// A block of lines (program output, a reply body) written as it stands in one piece, no line
// end added: line feeds, tabs and CR LF pairs are kept, other control characters escaped.
void console_write(std::string_view text);
// A block as console_write shows it, in bright red (SGR 91 before it, SGR 0 after it), then a
// line end.
void console_write_bright_red(std::string_view text);

// Where the lines go: by default standard output and error. A sink installed with
// set_console_sink gets every write instead, whole and already escaped, one at a time (the
// console's lock is held). Tests install a recording sink for their duration.
enum class ConsoleStream { out, err };
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void write(ConsoleStream stream, std::string_view bytes) = 0;
};
// Installs sink (null: the standard streams again) and returns the one it replaces.
ConsoleSink* set_console_sink(ConsoleSink* sink);

}  // namespace kavrel::platform
