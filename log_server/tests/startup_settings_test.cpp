// Start-up checks of [Logging] values: BACKUP_DAYS as a whole number of 0 or more, and the
// station values every ADIF record carries, which must hold no "<", ">" or control character.
#include <gtest/gtest.h>

#include "formats/settings.h"
#include "log_server/startup_settings.h"
#include "platform/platform.h"
#include "test_support/scratch_dir.h"

namespace kavrel::log_server {
namespace {

TEST(BackupDays, WholeNumberOfZeroOrMore) {
  struct Case {
    const char* line;  // the [Logging] line, or empty for none
    std::optional<int> days;
  } cases[] = {
      {"", DEFAULT_BACKUP_DAYS},
      {"BACKUP_DAYS = 0", 0},
      {"BACKUP_DAYS = 2", 2},
      {"backup_days: 30", 30},
      {"BACKUP_DAYS = 007", 7},
      {"BACKUP_DAYS =", std::nullopt},
      {"BACKUP_DAYS = -1", std::nullopt},
      {"BACKUP_DAYS = +3", std::nullopt},
      {"BACKUP_DAYS = 1.5", std::nullopt},
      {"BACKUP_DAYS = 14 days", std::nullopt},
      {"BACKUP_DAYS = x", std::nullopt},
      {"BACKUP_DAYS = 99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto settings = formats::Settings::parse(std::string("[Logging]\n") + c.line + "\n");
    EXPECT_EQ(backup_days_from(settings), c.days);
    EXPECT_EQ(startup_setting_problems(settings).empty(), c.days.has_value());
  }
}

TEST(StartupSettingProblems, NamesEachKeyThatStopsTheStart) {
  const std::string adif = " holds a character an ADIF record cannot carry (<, > or a control character)";
  struct Case {
    std::string settings;
    std::vector<std::string> lines;
  } cases[] = {
      {"STATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95vq\n", {}},
      {"STATION_CALLSIGN = Q0TST/P\n", {}},  // defaults for the grid
      {"STATION_CALLSIGN = Q0>T\n", {"[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif}},
      {"STATION_CALLSIGN = Q0<EOR>\n", {"[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif}},
      {"STATION_CALLSIGN = Q0\x7FT\n", {"[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif}},
      {"STATION_CALLSIGN = Q0\xC2\x85T\n", {"[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif}},  // C1
      {"MY_GRIDSQUARE = <PM95\n", {"[KAVREL LOG ERROR] settings.ini: MY_GRIDSQUARE" + adif}},
      // Both values and BACKUP_DAYS: one line each, in that order.
      {"my_gridsquare = PM95>\nstation_callsign = Q0\x01T\nBACKUP_DAYS = -2\n",
       {"[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif,
        "[KAVREL LOG ERROR] settings.ini: MY_GRIDSQUARE" + adif,
        "[KAVREL LOG ERROR] settings.ini: BACKUP_DAYS is not a whole number of 0 or more: -2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(startup_setting_problems(formats::Settings::parse("[Logging]\n" + c.settings)), c.lines);
  }
}

// HTTPS_CA_FILE: a file that cannot serve as a CA file stops the start; a PEM certificate
// anywhere in it (after a text header, as bundles have) serves.
TEST(StartupSettingProblems, HttpsCaFileMustBeAReadablePemFile) {
  test_support::ScratchDir dir("kavrel_ca_file_test");
  const std::filesystem::path good = dir.path() / "proxy_ca.pem";
  test_support::write_bytes(good, "# the proxy's CA\n" + std::string(70000, '#') +
                                     "\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  test_support::write_bytes(dir.path() / "key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
  std::filesystem::create_directories(dir.path() / "folder");
  const std::string line = "[KAVREL LOG ERROR] settings.ini: HTTPS_CA_FILE ";
  struct Case {
    std::string file;
    std::string problem;  // empty: usable
  } cases[] = {
      {"", ""},
      {good.string(), ""},
      {(dir.path() / "missing.pem").string(), "does not exist"},
      {(dir.path() / "folder").string(), "is a folder, not a file"},
      {(dir.path() / "key.pem").string(), "holds no PEM certificate (-----BEGIN CERTIFICATE-----)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto settings = formats::Settings::parse("[Logging]\nHTTPS_CA_FILE = " + c.file + "\n");
    const std::vector<std::string> expected =
        c.problem.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{line + platform::path_text(c.file) + " " + c.problem};
    EXPECT_EQ(startup_setting_problems(settings), expected);
  }
}

}  // namespace
}  // namespace kavrel::log_server
