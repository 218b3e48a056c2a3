// Where the logbook keeps its files. The log server builds one from its settings at start-up
// and hands it to every logbook call that touches a file; a plain value, shared read-only.
#pragma once

#include <filesystem>

namespace kavrel::logbook {

struct LogbookPaths {
  std::filesystem::path log_dir;  // the monthly ADIF logs (SAT_real_time_log_YYYY_MM.adi)
  std::filesystem::path sat_db;   // the logbook: log_dir/Sat_logbook.db
  std::filesystem::path dxcc_db;  // the DXCC prefix database: log_dir/dxcc_list.db

  // The files of a log directory under their usual names.
  static LogbookPaths in(const std::filesystem::path& log_dir) {
    return {log_dir, log_dir / "Sat_logbook.db", log_dir / "dxcc_list.db"};
  }
};

}  // namespace kavrel::logbook
