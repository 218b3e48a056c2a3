// End-to-end: input the server refuses before it writes anything. A JSON body with a member
// named twice answers 400; settings.ini values that every ADIF record would carry broken, or an
// unusable BACKUP_DAYS or HTTPS_CA_FILE, stop the start with exit status 1 before the logbook is
// prepared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

TEST(InputFaultsEndToEnd, RepeatedMemberIsRefusedAndNothingIsWritten) {
  ServerProcess server(std::string("[Logging]\nBACKUP_DAYS = 0\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const HttpResult reply = http_post(
      "/satlog", R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, )"
                 R"("downlinkHz": 436795000, "\u0063all": "Q2CD"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"status": "error", "message": "Duplicate member: call"})");
  EXPECT_NE(server.out().find("[KAVREL LOG REQUEST ERROR] Duplicate member: call\n"), std::string::npos)
      << server.out();
  EXPECT_EQ(server.interrupt(), 0);
  for (const std::string& name : test_support::list_dir(server.log_dir())) {
    EXPECT_EQ(name.rfind("SAT_real_time_log_", 0), std::string::npos) << name;
  }
}

TEST(InputFaultsEndToEnd, UnusableSettingsStopTheStartNamingTheKey) {
  const std::string adif = " holds a character an ADIF record cannot carry (<, > or a control character)\n";
  struct Case {
    const char* settings;
    std::string line;
  } cases[] = {
      {"[Logging]\nSTATION_CALLSIGN = Q0TST>\n", "[KAVREL LOG ERROR] settings.ini: STATION_CALLSIGN" + adif},
      {"[Logging]\nMY_GRIDSQUARE = PM95<vq\n", "[KAVREL LOG ERROR] settings.ini: MY_GRIDSQUARE" + adif},
      {"[Logging]\nBACKUP_DAYS = -1\n",
       "[KAVREL LOG ERROR] settings.ini: BACKUP_DAYS is not a whole number of 0 or more: -1\n"},
      {"[Logging]\nBACKUP_DAYS = two\n",
       "[KAVREL LOG ERROR] settings.ini: BACKUP_DAYS is not a whole number of 0 or more: two\n"},
      // Relative: beside the program, whose folder is the test's own.
      {"[Logging]\nHTTPS_CA_FILE = proxy_ca.pem\n", "proxy_ca.pem does not exist\n"},
      {"[Logging]\nHTTPS_CA_FILE = settings.ini\n",
       "settings.ini holds no PEM certificate (-----BEGIN CERTIFICATE-----)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ServerProcess server{std::string(c.settings)};
    server.start();
    EXPECT_EQ(server.wait_exit(), 1) << server.out() << server.err();
    EXPECT_NE(server.err().find(c.line), std::string::npos) << server.err();
    EXPECT_EQ(server.err().find("HTTPS_CA_FILE") != std::string::npos,
              std::string(c.settings).find("HTTPS_CA_FILE") != std::string::npos) << server.err();
    EXPECT_FALSE(std::filesystem::exists(server.log_dir() / "Sat_logbook.db"));
  }
}

}  // namespace
}  // namespace kavrel::test_support
