// Where the log server keeps its files: LOG_DIR from the settings, or the platform's default.
#include <gtest/gtest.h>

#include "log_server/paths.h"
#include "platform/platform.h"

namespace kavrel::log_server {
namespace {

TEST(LogDir, FromTheSettingOrTheDefault) {
  struct Row {
    const char* name;
    std::string logging;             // body of [Logging]
    std::filesystem::path expected;
  } rows[] = {
      {"absent", "", platform::default_log_dir()},
      {"empty", "LOG_DIR =\n", platform::default_log_dir()},
      {"relative", "LOG_DIR = Logs2\n", platform::program_dir() / "Logs2"},
      // UTF-8 in settings.ini; on Windows a narrow path would read it in the ANSI code page.
      {"non-ASCII", "LOG_DIR = Logs_é\n", platform::program_dir() / std::filesystem::path(u8"Logs_é")},
      {"absolute", "LOG_DIR = " + (platform::program_dir() / "elsewhere").string() + "\n",
       platform::program_dir() / "elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const formats::Settings settings = formats::Settings::parse("[Logging]\n" + row.logging);
    EXPECT_EQ(log_dir_from(settings), row.expected);
    const logbook::LogbookPaths paths = logbook_paths_from(settings);
    EXPECT_EQ(paths.sat_db, row.expected / "Sat_logbook.db");
    EXPECT_EQ(paths.dxcc_db, row.expected / "dxcc_list.db");
  }
}

TEST(HttpsCaFile, AbsoluteOrBesideTheProgram) {
  const std::filesystem::path absolute = platform::program_dir() / "certs" / "proxy.pem";
  for (const auto& [line, expected] : std::vector<std::pair<std::string, std::filesystem::path>>{
           {"", {}},
           {"HTTPS_CA_FILE =\n", {}},
           {"HTTPS_CA_FILE = proxy.pem\n", platform::program_dir() / "proxy.pem"},
           {"HTTPS_CA_FILE = " + absolute.string() + " \n", absolute}}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(https_ca_file_from(formats::Settings::parse("[Logging]\n" + line)), expected);
  }
}

}  // namespace
}  // namespace kavrel::log_server
