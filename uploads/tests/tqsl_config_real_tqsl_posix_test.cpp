// The real TQSL (Debian's trustedqsl, under xvfb-run) and the satellite list Kavrel reads: with
// only Debian's configuration TQSL refuses SAT_NAME IO-117, and with a newer config.xml in the
// user's TQSL folder (Debian's, minorversion raised, IO-117 added) it signs it; TqslSatellites
// agrees in both cases. Signs offline with the test identity Q1ABC beside the source tree; skipped
// when TQSL, xvfb-run or the identity is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "uploads/tests/upload_test_support.h"
#include "uploads/tqsl_config.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

const fs::path IDENTITY = fs::path(KAVREL_SOURCE_DIR) / ".." / "shared" / "fixtures" / "tqsl";
const fs::path DEBIAN_CONFIG = "/usr/share/TrustedQSL/config.xml";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class RealTqslSatellites : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/tqsl") || !fs::exists("/usr/bin/xvfb-run") || !fs::exists(IDENTITY / "cert.pem") ||
        !fs::exists(DEBIAN_CONFIG)) {
      GTEST_SKIP() << "needs /usr/bin/tqsl, /usr/bin/xvfb-run, " << DEBIAN_CONFIG << " and the test identity in " << IDENTITY;
    }
    home_.emplace("kavrel_tqsl_satellites");
    const fs::path tqsl = home_->path() / ".tqsl";
    fs::create_directories(tqsl / "certs");
    fs::create_directories(tqsl / "keys");
    fs::copy_file(IDENTITY / "cert.pem", tqsl / "certs" / "user");
    fs::copy_file(IDENTITY / "keyfile_Q1ABC", tqsl / "keys" / "Q1ABC");
    ASSERT_EQ(std::system(("bash " + quoted(IDENTITY / "mkstation.sh") + " " + quoted(home_->path())).c_str()), 0);
  }
  // TQSL's exit code for signing one IO-117 QSO; its output in tqsl.log.
  int sign_greencube_qso() {
    const fs::path h = home_->path();
    write_text(h / "in.adi", "<CALL:4>W1AW <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:2>FM <BAND:4>70cm"
                             " <FREQ:7>435.310 <FREQ_RX:7>435.310 <PROP_MODE:3>SAT <SAT_NAME:6>IO-117 <EOR>\n");
    const std::string command = "cd " + quoted(h) + " && rm -f *.tq8 && HOME=" + quoted(h) + " xvfb-run -a -f " +
                                quoted(h / ".Xauthority") + " /usr/bin/tqsl -d -x -a abort -l Home -o " +
                                quoted(h / "out.tq8") + " " + quoted(h / "in.adi") + " </dev/null >tqsl.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TqslSatellites satellites() const {
    TqslEnvironment env;
    env.home = home_->path();
    env.tqsl_path = "/usr/bin/tqsl";
    return TqslSatellites(tqsl_config_places(env));
  }
  std::optional<test_support::ScratchDir> home_;
};

TEST_F(RealTqslSatellites, TqslSignsWhatTheListKavrelReadsKnows) {
  EXPECT_EQ(sign_greencube_qso(), 8) << read_text(home_->path() / "tqsl.log");
  EXPECT_NE(read_text(home_->path() / "tqsl.log").find("SAT_NAME"), std::string::npos)
      << read_text(home_->path() / "tqsl.log");
  EXPECT_FALSE(satellites().current()->knows("IO-117"));

  std::string xml = read_text(DEBIAN_CONFIG);
  const std::string version = "minorversion=\"20\"";
  xml.replace(xml.find(version), version.size(), "minorversion=\"21\"");
  xml.insert(xml.find("</satellites>"), "<satellite name=\"IO-117\" startDate=\"2022-07-13\">GreenCube</satellite>\n");
  write_text(home_->path() / ".tqsl" / "config.xml", xml);

  EXPECT_EQ(sign_greencube_qso(), 0) << read_text(home_->path() / "tqsl.log");
  const std::shared_ptr<const TqslConfig> config = satellites().current();
  EXPECT_EQ(config->version(), "11.21");
  EXPECT_TRUE(config->knows("IO-117"));
}

}  // namespace
}  // namespace kavrel::uploads
