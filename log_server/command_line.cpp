// The options of Kavrel_Log_Server and their usage text. Written by hand, not with
// Boost.Program_options: the Windows build uses Boost header-only, and four options with at most
// one argument each need no compiled library.
#include "log_server/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kavrel::log_server {
namespace {

struct OptionRow {
  std::string_view name;
  std::string_view alias;     // empty: none
  std::string_view argument;  // empty: takes none
  ProgramAction action;
  std::string_view help;
};

constexpr std::array<OptionRow, 4> OPTIONS = {{
    {"--help", "-h", "", ProgramAction::help, "print this help and exit"},
    {"--version", "", "", ProgramAction::version, "print the version and exit"},
    {"--tqsl-check", "", "PATH", ProgramAction::tqsl_check,
     "only check that the TQSL program at PATH starts (0 when it printed its version)"},
    {"--backup", "", "FILE", ProgramAction::backup,
     "copy the logbook of LOG_DIR to FILE now (also while the server runs)"},
}};

ProgramCommand refused(std::string problem) {
  return {ProgramAction::refuse, "", std::move(problem)};
}

}  // namespace

ProgramCommand parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& first = args.front();
  for (const OptionRow& row : OPTIONS) {
    if (first != row.name && (row.alias.empty() || first != row.alias)) continue;
    const std::size_t wanted = row.argument.empty() ? 1 : 2;
    if (args.size() < wanted) return refused(first + " needs a " + std::string(row.argument));
    if (args.size() > wanted) return refused("Unexpected argument: " + args[wanted]);
    return {row.action, wanted == 2 ? args[1] : "", ""};
  }
  if (first.size() > 1 && first.front() == '-') return refused("Unknown option: " + first);
  return refused("Unexpected argument: " + first);
}

std::string usage_text() {
  std::string text =
      "Usage: Kavrel_Log_Server [OPTION]\n"
      "Without an option: serve the logbook until Ctrl+C, with settings.ini beside the program.\n";
  for (const OptionRow& row : OPTIONS) {
    std::string names = std::string(row.name);
    if (!row.alias.empty()) names = std::string(row.alias) + ", " + names;
    if (!row.argument.empty()) names += " " + std::string(row.argument);
    names.resize(std::max<std::size_t>(names.size() + 2, 22), ' ');
    text += "  " + names + std::string(row.help) + "\n";
  }
  return text;
}

}  // namespace kavrel::log_server
