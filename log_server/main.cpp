// Entry point of Kavrel_Log_Server: the --help, --version, --tqsl-check and --backup modes, or settings, start-up,
// the wait for Ctrl+C and the stop sequence. Runs on the main thread.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "formats/settings.h"
#include "log_server/command_line.h"
#include "log_server/log_server.h"
#include "log_server/paths.h"
#include "log_server/startup_settings.h"
#include "log_server/version.h"
#include "logbook/logbook_backup.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/virtual_display.h"
#include "uploads/lotw.h"

namespace {

namespace formats = kavrel::formats;
namespace log_server = kavrel::log_server;
namespace logbook = kavrel::logbook;
namespace platform = kavrel::platform;
namespace uploads = kavrel::uploads;
using formats::Settings;
using formats::UnreadableSetting;
using platform::console_err;
using platform::console_out;
using platform::path_text;

constexpr const char* SECTION = "Logging";

// Reads settings.ini; nullopt after printing one of the three reported failures, with the exit
// status in status: 0 when the file is missing or cannot be opened, 1 when it lacks [Logging].
// announce: print the "Settings loaded:" lines.
std::optional<Settings> load_settings(const std::filesystem::path& path, int& status, bool announce = true) {
  status = 0;
  const std::string shown = path_text(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    console_out("[KAVREL LOG ERROR] settings.ini not found:");
    console_out(shown);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in && !std::filesystem::is_directory(path, ec)) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!in || in.bad() || std::filesystem::is_directory(path, ec)) {
    console_out("[KAVREL LOG ERROR] settings.ini load failed:");
    console_out(shown);
    return std::nullopt;
  }
  Settings settings = Settings::parse(text);
  if (!settings.has_section(SECTION)) {
    console_out("[KAVREL LOG ERROR] [Logging] section not found in settings.ini");
    status = 1;
    return std::nullopt;
  }
  if (announce) {
    console_out("[KAVREL LOG] Settings loaded:");
    console_out(shown);
  }
  return settings;
}

// Reads every value of [Logging] once, so that a value which cannot be read stops the start
// instead of failing each QSO later. Prints each such key; false when there is one.
bool settings_readable(const Settings& settings) {
  std::vector<UnreadableSetting> failures = settings.unreadable(SECTION);
  for (const UnreadableSetting& f : failures) {
    console_err("[KAVREL LOG ERROR] settings.ini: " + f.key + " cannot be read: " + f.reason);
  }
  if (!failures.empty()) {
    console_err("[KAVREL LOG ERROR] A percent sign in a value is written as %% (for example 100%%).");
  }
  return failures.empty();
}

// The values the start checks before it prepares the logbook; prints each problem.
bool settings_usable(const Settings& settings) {
  const std::vector<std::string> problems = log_server::startup_setting_problems(settings);
  for (const std::string& line : problems) console_err(line);
  return problems.empty();
}

int run_server() {
  int status = 0;
  std::optional<Settings> loaded = load_settings(platform::program_dir() / "settings.ini", status);
  if (!loaded) return status;
  if (!settings_readable(*loaded) || !settings_usable(*loaded)) return 1;
  auto settings = std::make_shared<const Settings>(std::move(*loaded));

  log_server::LogServer server(settings, log_server::logbook_paths_from(*settings));
  console_out("[KAVREL LOG] Press Ctrl+C to stop.");
  platform::install_interrupt_handler();
  // What the start (the history import, the backup beside it) and later work freed goes back to
  // the system now and then, so an idle server comes back to its idle size.
  constexpr int GIVE_BACK_SECONDS = 10;
  for (int second = 1; !platform::wait_for_interrupt(std::chrono::seconds(1)); ++second) {
    if (second % GIVE_BACK_SECONDS == 0) platform::give_back_free_memory();
  }
  console_out("");
  console_out("[KAVREL LOG] Stopping...");
  const bool joined = server.stop();
  console_out("[KAVREL LOG] Stopped.");
  // An upload that ignored the stop still runs on its thread: the process ends under it here,
  // with nothing destroyed (no destructor runs), rather than wait for it.
  if (!joined) platform::exit_now(0);
  return 0;
}

// --backup FILE: a copy of the logbook of LOG_DIR at FILE, taken while the server may run
// (read-only use of the logbook). 0 with one line, or 1 with the reason.
int run_backup(const std::filesystem::path& target) {
  int status = 0;
  std::optional<Settings> loaded = load_settings(platform::program_dir() / "settings.ini", status, false);
  if (!loaded || !settings_readable(*loaded)) return 1;
  try {
    logbook::back_up_logbook_file(log_server::logbook_paths_from(*loaded).sat_db, target);
  } catch (const std::exception& e) {
    console_err(std::string("[KAVREL LOG ERROR] Backup failed: ") + e.what());
    return 1;
  }
  console_out("[DB] Backup written: " + path_text(target));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const log_server::ProgramCommand command =
      log_server::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  // --help, --version and a refused command line: before anything else (no settings.ini, no
  // console set-up needed), and a refused one never starts the server.
  switch (command.action) {
    case log_server::ProgramAction::help:
      std::fputs(log_server::usage_text().c_str(), stdout);
      return 0;
    case log_server::ProgramAction::version:
      std::fputs("Kavrel_Log_Server " KAVREL_VERSION "\n", stdout);
      return 0;
    case log_server::ProgramAction::refuse:
      std::fputs(("[KAVREL LOG ERROR] " + command.problem + "\n" + log_server::usage_text()).c_str(), stderr);
      return log_server::REFUSED_COMMAND_STATUS;
    default:
      break;
  }
  platform::prepare_console();
  platform::ignore_file_size_signal();
  platform::bound_allocator_arenas();
  try {
    if (command.action == log_server::ProgramAction::tqsl_check) {
      // Its output file goes to the system's temporary directory; without a display (a Linux
      // service) TQSL runs under a virtual one, as the uploads run it.
      platform::exit_now(
          uploads::check_tqsl_startup(command.argument, std::filesystem::path(), platform::display_missing()));
    }
    if (command.action == log_server::ProgramAction::backup) {
      // The argument as the system gives it (the ANSI code page on Windows).
      platform::exit_now(run_backup(std::filesystem::path(command.argument)));
    }
    platform::exit_now(run_server());
  } catch (const std::exception& e) {
    console_err(std::string("[KAVREL LOG ERROR] Start-up failed: ") + e.what());
    platform::exit_now(1);
  }
}
