// The command line: each row an argument list and what the program does with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "log_server/command_line.h"

namespace kavrel::log_server {
namespace {

TEST(CommandLine, EachArgumentListHasOneAction) {
  using A = ProgramAction;
  struct Case {
    std::vector<std::string> args;
    ProgramAction action;
    std::string argument;  // or, for a refused one, the problem line
  } cases[] = {
      {{}, A::serve, ""},
      {{"--help"}, A::help, ""},
      {{"-h"}, A::help, ""},
      {{"--version"}, A::version, ""},
      {{"--tqsl-check", "/usr/bin/tqsl"}, A::tqsl_check, "/usr/bin/tqsl"},
      {{"--tqsl-check", "C:\\Program Files\\TrustedQSL\\tqsl.exe"}, A::tqsl_check,
       "C:\\Program Files\\TrustedQSL\\tqsl.exe"},
      {{"--backup", "/media/usb/logbook.db"}, A::backup, "/media/usb/logbook.db"},
      {{"--backup", "-odd name.db"}, A::backup, "-odd name.db"},  // an option's argument is taken as it is
      {{"--backup"}, A::refuse, "--backup needs a FILE"},
      {{"--tqsl-check"}, A::refuse, "--tqsl-check needs a PATH"},
      {{"--tqsl-check", "/usr/bin/tqsl", "x"}, A::refuse, "Unexpected argument: x"},
      {{"--backup", "a.db", "b.db"}, A::refuse, "Unexpected argument: b.db"},
      {{"--help", "--version"}, A::refuse, "Unexpected argument: --version"},
      {{"--version", "x"}, A::refuse, "Unexpected argument: x"},
      {{"--bakup", "a.db"}, A::refuse, "Unknown option: --bakup"},
      {{"-H"}, A::refuse, "Unknown option: -H"},
      {{"--Help"}, A::refuse, "Unknown option: --Help"},
      {{"--backup=a.db"}, A::refuse, "Unknown option: --backup=a.db"},
      {{"serve"}, A::refuse, "Unexpected argument: serve"},
      {{"-"}, A::refuse, "Unexpected argument: -"},
      {{""}, A::refuse, "Unexpected argument: "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const ProgramCommand command = parse_command_line(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(c.action == A::refuse ? command.problem : command.argument, c.argument);
    if (c.action != A::refuse) {
      EXPECT_EQ(command.problem, "");
    }
  }
}

TEST(CommandLine, UsageNamesEveryOptionOnALineOfItsOwn) {
  const std::string usage = usage_text();
  for (const char* line : {"\n  -h, --help ", "\n  --version ", "\n  --tqsl-check PATH ", "\n  --backup FILE "}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\n" << usage;
  }
  EXPECT_EQ(usage.rfind("Usage: Kavrel_Log_Server [OPTION]\n", 0), 0u);
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 6);
}

}  // namespace
}  // namespace kavrel::log_server
