// Process-wide log directory, written once at start-up (main thread) and read afterwards.
#include "platform/paths.h"

#include "platform/platform.h"

namespace kavrel {
namespace {
std::filesystem::path& log_dir_storage() {
  static std::filesystem::path dir = platform::default_log_dir();
  return dir;
}
}  // namespace

void set_log_dir(const std::filesystem::path& dir) { log_dir_storage() = dir; }
const std::filesystem::path& log_dir() { return log_dir_storage(); }
std::filesystem::path sat_db_path() { return log_dir() / "Sat_logbook.db"; }
std::filesystem::path dxcc_db_path() { return log_dir() / "dxcc_list.db"; }

std::string path_text(const std::filesystem::path& p) {
  return p.lexically_normal().make_preferred().string();
}

}  // namespace kavrel
