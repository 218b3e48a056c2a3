// Where the log server keeps its files, from the settings. The main thread calls this once at
// start-up; the result is handed to everything that touches a file.
#pragma once

#include <filesystem>

#include "formats/settings.h"
#include "logbook/logbook_paths.h"

namespace kavrel::log_server {

// [Logging] LOG_DIR: absolute, or relative to the program's directory; without it (or empty)
// the platform's default (C:\Logs on Windows, Logs beside the program elsewhere).
std::filesystem::path log_dir_from(const formats::Settings& settings);

// [Logging] HTTPS_CA_FILE (trusted by every HTTPS service besides the system's store): absolute,
// or relative to the program's directory; empty when the key is absent or empty.
std::filesystem::path https_ca_file_from(const formats::Settings& settings);

// The logbook's files in that directory.
inline logbook::LogbookPaths logbook_paths_from(const formats::Settings& settings) {
  return logbook::LogbookPaths::in(log_dir_from(settings));
}

}  // namespace kavrel::log_server
