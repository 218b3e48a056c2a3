// Console output of the log server. Any thread may call these: each line is written whole
// (lines of two threads never mix) and flushed at once, also when the stream is a pipe or file.
#pragma once

#include <string_view>

namespace kavrel {

void console_out(std::string_view line);   // standard output, line end added
void console_err(std::string_view line);   // error output, line end added
// Writes text as it stands (no line end added) to standard output in one piece.
void console_write(std::string_view text);

}  // namespace kavrel
