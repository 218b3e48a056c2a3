// Console writers: control characters and bytes that are not UTF-8 are escaped before they
// reach the terminal; lines of other languages pass unchanged; blocks keep their line breaks.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include <functional>
#include <string>

#include "platform/console.h"

namespace kavrel::platform {
namespace {

// Checks the console writers by table: each case names a writer, the text given to it and the
// exact bytes expected on the stream. The test body starts a recording, calls the chosen writer
// once and compares what was captured. A new writer needs an enumerator here, a branch in the
// switch and at least one case.
enum class Writer { line, error_line, block, red_block, two_lines };

struct ConsoleCase {
  const char* name;
  Writer writer;
  // A std::string rather than a C string, so a case can hold a null byte.
  std::string text;
  std::string shown;   // exactly what reaches the stream
};
// GoogleTest finds this by argument lookup and prints the case name instead of the object's raw
// bytes.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleEscaping : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleEscaping, WritesWhatTheTerminalMayShow) {
  const ConsoleCase& c = GetParam();
  bool to_stderr = c.writer == Writer::error_line;
  // Must exist before the writer runs, or the output would miss the recording.
  test_support::ConsoleRecording recording;
  switch (c.writer) {
    case Writer::line: console_out(c.text); break;
    case Writer::error_line: console_err(c.text); break;
    case Writer::block: console_write(c.text); break;
    case Writer::red_block: console_write_bright_red(c.text); break;
    // The fixed second line shows that each line is escaped and ended separately.
    case Writer::two_lines: console_out_lines({c.text, "[SAT LOG] done"}); break;
  }
  std::string out = to_stderr ? recording.err() : recording.out();
  EXPECT_EQ(out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleEscaping,
    ::testing::Values(
        ConsoleCase{"PlainLine", Writer::line, "[KAVREL LOG] C:\\Logs ok", "[KAVREL LOG] C:\\Logs ok\n"},
        ConsoleCase{"JapaneseAndMarks", Writer::line, "✔ LoTW Upload OK（送信成功）❌ ⚠️ \xc2\xa0",
                    "✔ LoTW Upload OK（送信成功）❌ ⚠️ \xc2\xa0\n"},
        ConsoleCase{"EscapeSequence", Writer::line, "\"GET /\x1b[2J\x1b]0;x\x07 HTTP/1.1\" 404 -",
                    "\"GET /\\x1b[2J\\x1b]0;x\\x07 HTTP/1.1\" 404 -\n"},
        ConsoleCase{"LineBreaksInALine", Writer::line, "CALL = A\r\n[KAVREL LOG] B\tC",
                    "CALL = A\\x0d\\x0a[KAVREL LOG] B\\x09C\n"},
        ConsoleCase{"DeleteAndNul", Writer::line, std::string("a\x7f" "b\0c", 5), "a\\x7fb\\x00c\n"},
        ConsoleCase{"C1Control", Writer::line, "a\xc2\x9b" "31mb\xc2\x85", "a\\u009b31mb\\u0085\n"},
        ConsoleCase{"InvalidUtf8", Writer::line, "\xff\xfe \xc0\xaf \xed\xa0\x80 \xe3\x81",
                    "\\xff\\xfe \\xc0\\xaf \\xed\\xa0\\x80 \\xe3\\x81\n"},
        ConsoleCase{"LinesEscapedEach", Writer::two_lines, "CALL = A\nB\x1b",
                    "CALL = A\\x0aB\\x1b\n[SAT LOG] done\n"},
        ConsoleCase{"ErrorStream", Writer::error_line, "bad\x1b", "bad\\x1b\n"},
        ConsoleCase{"BlockKeepsLines", Writer::block, "TQSL 2.7\r\nline 2\n\tdone\n",
                    "TQSL 2.7\r\nline 2\n\tdone\n"},
        ConsoleCase{"BlockEscapesTheRest", Writer::block, "BODY = x\x1b[31m\ry\n",
                    "BODY = x\\x1b[31m\\x0dy\n"},
        ConsoleCase{"RedBlock", Writer::red_block, "DEBUG ADIF CONTENT =\n <CALL:4>W1AW\x1b <EOR>\n ",
                    "\x1b[91mDEBUG ADIF CONTENT =\n <CALL:4>W1AW\\x1b <EOR>\n \x1b[0m\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::platform
