// The names the log server answers to, built from the machine's names and ALLOWED_HOSTS.
#include <gtest/gtest.h>

#include "log_server/allowed_hosts.h"

namespace kavrel {
namespace {

using Names = std::vector<std::string>;

TEST(AllowedHosts, MachineNamesWithAndWithoutDomainAndTheSettingsList) {
  struct Row {
    const char* name;
    Names machine;
    std::string setting;
    Names expected;
  } rows[] = {
      {"nothing known", {}, "", {"localhost"}},
      {"short host name", {"Shack-PC"}, "", {"localhost", "shack-pc", "shack-pc.local"}},
      {"name with its domain", {"SHACK-PC", "shack-pc.home.lan."}, "",
       {"localhost", "shack-pc", "shack-pc.local", "shack-pc.home.lan"}},
      {"settings list trimmed, lower case, empty entries and repeats dropped", {},
       " Logbook.Example ,, radio.lan.,localhost ,LOGBOOK.example",
       {"localhost", "logbook.example", "radio.lan"}},
      {"both", {"pc"}, "pc.example", {"localhost", "pc", "pc.local", "pc.example"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(log_server::allowed_host_names(row.machine, row.setting), row.expected);
  }
}

}  // namespace
}  // namespace kavrel
