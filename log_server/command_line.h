// The program's command line read into what main does: a pure function of the arguments, so
// that a mistyped option is told apart from a start of the server. Main thread.
#pragma once

#include <string>
#include <vector>

namespace kavrel::log_server {

enum class ProgramAction { serve, help, version, tqsl_check, backup, refuse };

struct ProgramCommand {
  ProgramAction action = ProgramAction::serve;
  std::string argument;  // the PATH of --tqsl-check, the FILE of --backup
  std::string problem;   // refuse: one line naming what is wrong ("Unknown option: --bakup")
};

// args: the arguments after the program's name, as the system gives them. No argument serves;
// one option with its argument where it takes one; anything else is refused.
ProgramCommand parse_command_line(const std::vector<std::string>& args);

// The usage, one line per option, ending in a line end.
std::string usage_text();

// The exit status of a command that ends without serving: 0 for help, 2 for a refused one.
constexpr int REFUSED_COMMAND_STATUS = 2;

}  // namespace kavrel::log_server
