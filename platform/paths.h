// Where the log server keeps its files. The log directory is set once by the start-up code on
// the main thread, before any other thread starts; afterwards every thread only reads it.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel {

void set_log_dir(const std::filesystem::path& dir);
const std::filesystem::path& log_dir();

// Files of the log directory.
std::filesystem::path sat_db_path();    // Sat_logbook.db
std::filesystem::path dxcc_db_path();   // dxcc_list.db

// A path as shown in messages and replies (the platform's own separators).
std::string path_text(const std::filesystem::path& p);

}  // namespace kavrel
