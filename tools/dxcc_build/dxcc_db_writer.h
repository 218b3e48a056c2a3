// Writes the DXCC prefix database (tables dxcc and dxcc_exact, read by the log server's lookup)
// to a file.
// Called by the command-line tool's main thread.
#pragma once

#include <filesystem>
#include <string>

#include "tools/dxcc_build/dxcc_table.h"

namespace kavrel::cty {

struct BuildInfo {
  std::string source;       // the cty.csv path
  std::string cty_version;  // yyyymmdd, or empty
};

// Builds the database in "<db_path>.tmp" and renames it over db_path only when complete, so a
// failure never leaves a half-written database in place (an existing one stays as it was).
// Throws std::runtime_error naming the file and the reason.
void write_dxcc_db(const DxccTable& table, const BuildInfo& info, const std::filesystem::path& db_path);

}  // namespace kavrel::cty
