// TQSL's satellite list: the alias table and the hyphen rule, the bounded reader on TQSL's own
// config.xml and on hostile texts, where TQSL's files are looked for on POSIX and on Windows, and
// the choice of the user's newer configuration, noticed without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/scratch_dir.h"
#include "uploads/satellite_names.h"
#include "uploads/tests/upload_test_support.h"
#include "uploads/tqsl_config.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

const fs::path kDebianConfig = "/usr/share/TrustedQSL/config.xml";

// A configuration of the given version listing these satellites.
std::string config_xml(const std::string& major, const std::string& minor, const std::vector<std::string>& names) {
  std::string xml = "<?xml version=\"1.0\"?>\n<tqslconfig majorversion=\"" + major + "\" minorversion=\"" + minor +
                    "\">\n <satellites>\n";
  for (const std::string& n : names) xml += "  <satellite name=\"" + n + "\" startDate=\"2020-01-01\">" + n + "</satellite>\n";
  return xml + " </satellites>\n</tqslconfig>\n";
}

struct NameCase {
  const char* written;
  bool with_list;  // the list of config_xml below, else none
  const char* expected;
};

TEST(SatelliteName, AliasesAndTheHyphenRule) {
  const TqslConfig list = *parse_tqsl_config(config_xml("11", "20", {"SO-50", "RS-44", "XW-2D", "AISAT1", "AO-7"}));
  const NameCase cases[] = {
      {" so50 ", false, "SO-50"},        {"SAUDISAT 1C", false, "SO-50"},  {"iss", false, "ARISS"},
      {"ISS-FM", false, "ARISS"},        {"GreenCube", false, "IO-117"},   {"MESAT1", false, "MO-122"},
      {"XW-3", false, "HO-113"},         {"CAS-9", false, "HO-113"},       {"FOX-1B", false, "AO-91"},
      {"RadFxSat", false, "AO-91"},      {"AO-07", true, "AO-7"},          {"so50", true, "SO-50"},
      // The hyphen comes back only when the list holds that form.
      {"rs44", true, "RS-44"},           {"RS44", false, "RS44"},          {"XW2D", true, "XW-2D"},
      {"AISAT1", true, "AISAT1"},        {"FO99", true, "FO99"},           {"RS-44", true, "RS-44"},
      {"  ", true, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(lotw_satellite_name(c.written, c.with_list ? &list : nullptr), c.expected);
  }
}

TEST(TqslConfigReader, ReadsDebiansConfiguration) {
  if (!fs::exists(kDebianConfig)) GTEST_SKIP() << "needs " << kDebianConfig << " (Debian trustedqsl)";
  const std::optional<TqslConfig> config = read_tqsl_config(kDebianConfig);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->version(), "11.20");
  EXPECT_EQ(config->satellites.size(), 84u);
  for (const char* known : {"SO-50", "ARISS", "AO-7", "AO-91", "HO-113", "AISAT1"}) EXPECT_TRUE(config->knows(known)) << known;
  for (const char* unknown : {"IO-117", "MO-122", "SO50", "ISS"}) EXPECT_FALSE(config->knows(unknown)) << unknown;
  EXPECT_EQ(config->satellites.front().name, "AISAT1");
  EXPECT_EQ(config->satellites.front().description, "AISAT-1 AMSAT India APRS Digipeater");
}

TEST(TqslConfigReader, TakesOnlyWhatItCanTrust) {
  // Comments, single quotes, entities, a quoted ">" and a self-closed entry; names that could
  // break a record or a reply are left out, as are doubles.
  const std::optional<TqslConfig> config = parse_tqsl_config(
      "<?xml version='1.0'?><!-- <satellites><satellite name=\"FAKE-1\"/></satellites> -->"
      "<tqslconfig minorversion='3' majorversion='12'><adifmap a=\"x>y\"/>"
      "<satellites><satellite name='SO-50'>Saudi &amp; &#x4F;SCAR 50</satellite>"
      "<satellite name=\"IO-117\"/><satellite name=\"BAD&lt;1\">x</satellite>"
      "<satellite name=\"TWO WORDS\">x</satellite><satellite name=\"SO-50\">again</satellite>"
      "<satellite>no name</satellite></satellites>"
      "<satellite name=\"OUTSIDE-1\">x</satellite></tqslconfig>");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->version(), "12.3");
  ASSERT_EQ(config->satellites.size(), 2u);
  EXPECT_EQ(config->satellites[0].name, "SO-50");
  EXPECT_EQ(config->satellites[0].description, "Saudi & OSCAR 50");
  EXPECT_EQ(config->satellites[1].name, "IO-117");
  EXPECT_FALSE(config->knows("FAKE-1"));

  for (const char* not_config : {"", "<html><satellites/></html>", "<tqslconfig majorversion=\"11\">",
                                 "<tqslconfig majorversion=\"x\" minorversion=\"1\">", "<tqslconfig"}) {
    SCOPED_TRACE(not_config);
    EXPECT_FALSE(parse_tqsl_config(not_config));
  }
  // A cut file keeps what came before the cut.
  EXPECT_EQ(parse_tqsl_config("<tqslconfig majorversion=\"1\" minorversion=\"2\"><satellites>"
                              "<satellite name=\"AO-7\">A</satellite><satellite name=\"AO")
                ->satellites.size(),
            1u);
}

TEST(TqslConfigReader, RefusesAFileOverItsBound) {
  test_support::ScratchDir dir("kavrel_tqsl_config");
  const fs::path big = dir.path() / "config.xml";
  std::string xml = config_xml("11", "20", {"SO-50"});
  xml.insert(xml.find("</tqslconfig>"), std::string(TQSL_CONFIG_MAX_BYTES, ' '));
  write_text(big, xml);
  EXPECT_FALSE(read_tqsl_config(big));
  EXPECT_FALSE(read_tqsl_config(dir.path() / "missing.xml"));
}

TqslEnvironment posix_env(std::optional<fs::path> home, std::string tqsl_path, std::optional<fs::path> tqsldir = {}) {
  TqslEnvironment env;
  env.home = std::move(home);
  env.tqsl_path = std::move(tqsl_path);
  env.tqsldir = std::move(tqsldir);
  env.appdata = "/ignored/on/posix";
  return env;
}

TqslEnvironment windows_env(std::optional<fs::path> appdata, std::optional<fs::path> x86, std::optional<fs::path> pf,
                            std::string tqsl_path) {
  TqslEnvironment env;
  env.windows = true;
  env.home = "/ignored/on/windows";
  env.appdata = std::move(appdata);
  env.program_files_x86 = std::move(x86);
  env.program_files = std::move(pf);
  env.tqsl_path = std::move(tqsl_path);
  return env;
}

struct PlacesCase {
  const char* name;
  TqslEnvironment env;
  std::optional<fs::path> user;
  std::vector<fs::path> system;
};

TEST(TqslConfigPlaces, WhereTqslLooksOnEachSystem) {
  const PlacesCase cases[] = {
      {"debian", posix_env("/home/op", "/usr/bin/tqsl"), "/home/op/.tqsl/config.xml",
       {"/usr/share/TrustedQSL/config.xml"}},
      {"posix_own_prefix", posix_env("/home/op", "/opt/tqsl/bin/tqsl"), "/home/op/.tqsl/config.xml",
       {"/opt/tqsl/share/TrustedQSL/config.xml", "/usr/share/TrustedQSL/config.xml"}},
      {"posix_tqsldir_and_bare_name", posix_env("/home/op", "tqsl", "/srv/tqsl"), "/srv/tqsl/config.xml",
       {"/usr/share/TrustedQSL/config.xml"}},
      {"posix_no_home", posix_env(std::nullopt, ""), std::nullopt, {"/usr/share/TrustedQSL/config.xml"}},
      {"windows",
       windows_env("C:/Users/op/AppData/Roaming", "C:/Program Files (x86)", "C:/Program Files",
                   "\"D:/Ham/TrustedQSL/tqsl.exe\""),
       "C:/Users/op/AppData/Roaming/TrustedQSL/config.xml",
       {"D:/Ham/TrustedQSL/config.xml", "C:/Program Files (x86)/TrustedQSL/config.xml",
        "C:/Program Files/TrustedQSL/config.xml"}},
      {"windows_no_appdata", windows_env(std::nullopt, "C:/PF86", std::nullopt, ""), std::nullopt,
       {"C:/PF86/TrustedQSL/config.xml"}},
  };
  for (const PlacesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TqslConfigPlaces places = tqsl_config_places(c.env);
    EXPECT_EQ(places.user, c.user);
    EXPECT_EQ(places.system, c.system);
  }
}

// Debian's configuration copied as the system's, and the user's TQSL folder in a test HOME.
class TqslSatellitesChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDebianConfig)) GTEST_SKIP() << "needs " << kDebianConfig << " (Debian trustedqsl)";
    scratch_.emplace("kavrel_tqsl_choice");
    system_ = scratch_->path() / "share" / "config.xml";
    user_ = scratch_->path() / "home" / ".tqsl" / "config.xml";
    fs::create_directories(system_.parent_path());
    fs::create_directories(user_.parent_path());
    fs::copy_file(kDebianConfig, system_);
  }
  // Debian's file with minorversion set and IO-117 added, as the user's (a change of size, as
  // TQSL's update makes).
  void write_user_config(const std::string& minor) {
    std::string xml = read_text(kDebianConfig);
    const std::string version = "minorversion=\"20\"";
    xml.replace(xml.find(version), version.size(), "minorversion=\"" + minor + "\"");
    xml.insert(xml.find("</satellites>"), "<satellite name=\"IO-117\" startDate=\"2022-07-13\">GreenCube</satellite>\n");
    write_text(user_, xml);
  }
  std::optional<test_support::ScratchDir> scratch_;
  fs::path system_, user_;
};

TEST_F(TqslSatellitesChoice, TheUsersNewerConfigurationCountsAndIsNoticedWithoutARestart) {
  const TqslSatellites satellites({.user = user_, .system = {scratch_->path() / "missing.xml", system_}});
  std::shared_ptr<const TqslConfig> config = satellites.current();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->version(), "11.20");
  EXPECT_FALSE(config->knows("IO-117"));
  EXPECT_EQ(satellites.current(), config) << "read again although nothing changed";

  write_user_config("9");  // not newer: TQSL keeps its own
  EXPECT_EQ(satellites.current()->path, system_);

  write_user_config("21");
  config = satellites.current();
  EXPECT_EQ(config->path, user_);
  EXPECT_EQ(config->version(), "11.21");
  EXPECT_TRUE(config->knows("IO-117"));
  EXPECT_EQ(lotw_satellite_name("greencube", config.get()), "IO-117");

  fs::remove(user_);
  EXPECT_EQ(satellites.current()->version(), "11.20");
  fs::remove(system_);
  EXPECT_EQ(satellites.current(), nullptr);  // nothing to check against
}

}  // namespace
}  // namespace kavrel::uploads
