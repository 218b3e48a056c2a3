// End-to-end, POSIX only: what the real TQSL (Debian's trustedqsl, under xvfb-run) signs from a
// record that /satlog wrote, and the server uploading through it as a Linux service does (no
// display), with the self-made test identity Q1ABC beside the source tree. Skipped when TQSL,
// xvfb-run or the identity is missing. On port 5000.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/environment.h"
#include "test_support/http_endpoint.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {
namespace fs = std::filesystem;

const fs::path IDENTITY = fs::path(KAVREL_SOURCE_DIR) / ".." / "shared" / "fixtures" / "tqsl";

int run_shell(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool tqsl_missing() {
  return !fs::exists("/usr/bin/tqsl") || !fs::exists("/usr/bin/xvfb-run") || !fs::exists(IDENTITY / "cert.pem");
}

// TQSL's folder in home: the test identity's certificate and key, the station location "Home".
void lay_out_identity(const fs::path& home) {
  fs::create_directories(home / ".tqsl" / "certs");
  fs::create_directories(home / ".tqsl" / "keys");
  fs::copy_file(IDENTITY / "cert.pem", home / ".tqsl" / "certs" / "user");
  fs::copy_file(IDENTITY / "keyfile_Q1ABC", home / ".tqsl" / "keys" / "Q1ABC");
  ASSERT_EQ(run_shell("bash " + quoted(IDENTITY / "mkstation.sh") + " " + quoted(home)), 0);
}

// A U/V satellite: the uplink in 70cm, the downlink in 2m. LoTW takes BAND and FREQ as what the
// station transmitted, so the signed contact must say 70CM with the uplink frequency.
TEST(SatlogRealTqsl, SignsTheBandOfTheUplink) {
  if (tqsl_missing()) GTEST_SKIP() << "needs /usr/bin/tqsl, /usr/bin/xvfb-run and the test identity in " << IDENTITY;
  ServerProcess server("[Logging]\nSTATION_CALLSIGN = Q1ABC\nMY_GRIDSQUARE = FN31\n");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const HttpResult posted = http_post("/satlog", R"({"call": "W1AW", "mode": "SSB", "satellite": "AO-7", )"
                                                 R"("uplinkHz": 432150000, "downlinkHz": 145950000})");
  ASSERT_EQ(posted.status, 200) << posted.raw;
  EXPECT_EQ(server.interrupt(), 0);

  fs::path log;
  for (const auto& e : fs::directory_iterator(server.log_dir())) {
    if (e.path().extension() == ".adi") log = e.path();
  }
  const std::string record = read_file(log);
  ASSERT_NE(record.find("<BAND:4>70cm <FREQ:7>432.150 <FREQ_RX:7>145.950"), std::string::npos) << record;

  test_support::ScratchDir home;
  lay_out_identity(home.path());
  fs::copy_file(log, home.path() / "in.adi");
  const fs::path signed_dump = home.path() / "signed.txt";
  // The X authority file in that HOME (see lotw_real_tqsl_posix_test.cpp).
  ASSERT_EQ(run_shell("cd " + quoted(home.path()) + " && HOME=" + quoted(home.path()) +
                      " xvfb-run -a -f " + quoted(home.path() / ".Xauthority") + " /usr/bin/tqsl -d -x -a abort -l Home -o " + quoted(home.path() / "out.tq8") +
                      " " + quoted(home.path() / "in.adi") + " </dev/null >tqsl.log 2>&1"),
            0)
      << read_file(home.path() / "tqsl.log");
  // TQSL may name the signed file after its input whatever -o says.
  ASSERT_EQ(run_shell("cd " + quoted(home.path()) + " && gzip -dc *.tq8 > " + quoted(signed_dump)), 0);
  const std::string contact = read_file(signed_dump);
  EXPECT_NE(contact.find("<BAND:4>70CM"), std::string::npos) << contact;
  EXPECT_NE(contact.find("<FREQ:7>432.150"), std::string::npos) << contact;
  EXPECT_NE(contact.find("<SAT_NAME:4>AO-7"), std::string::npos) << contact;
  EXPECT_EQ(contact.find("<BAND:2>2M"), std::string::npos) << contact;
}

// The server as the Debian service runs it: no DISPLAY, TQSL's folder in its HOME. It gives TQSL a
// virtual display, TQSL signs and uploads the QSO (to a stand-in for LoTW that answers as LoTW
// does), and the ledger shows it sent with TQSL's own lines.
TEST(SatlogRealTqsl, UploadsThroughTqslWithoutADisplay) {
  if (tqsl_missing()) GTEST_SKIP() << "needs /usr/bin/tqsl, /usr/bin/xvfb-run and the test identity in " << IDENTITY;
  HttpEndpoint lotw({{"/upload", {.content_type = "text/html",
                                  .body = "<html><body><!-- .UPL.  accepted -->\n"
                                          "<!-- .UPLMESSAGE. File queued for processing --></body></html>\n",
                                  .from_request = {}}}});
  test_support::ScratchDir home;
  lay_out_identity(home.path());
  write_bytes(home.path() / ".tqslapp", "[LogUpload]\nUploadURL=" + lotw.base_url() + "/upload\n");
  ScopedEnv home_env("HOME", home.path().string()), no_x11("DISPLAY", std::nullopt),
      no_wayland("WAYLAND_DISPLAY", std::nullopt);

  ServerProcess server("[Logging]\nSTATION_CALLSIGN = Q1ABC\nMY_GRIDSQUARE = FN31\nTQSL_PATH = /usr/bin/tqsl\n"
                       "TQSL_LOCATION = Home\nTQSL_TIMEOUT = 60\n");
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", R"({"call": "W1AW", "mode": "FM", "satellite": "AO-91", )"
                                 R"("uplinkHz": 435250000, "downlinkHz": 145960000})").status, 200);
  std::string uploads;
  auto lotw_ended = [&] {
    uploads = http_get("/satuploads?limit=5").body;
    return uploads.find(R"("service": "LoTW", "state": "sent")") != std::string::npos ||
           uploads.find(R"("service": "LoTW", "state": "failed")") != std::string::npos;
  };
  for (int i = 0; i < 600 && !lotw_ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_NE(uploads.find(R"("service": "LoTW", "state": "sent")"), std::string::npos) << uploads << server.out();
  EXPECT_NE(uploads.find("TQSL code 0: Log uploaded successfully"), std::string::npos) << uploads;
  EXPECT_EQ(lotw.requests().size(), 1u) << server.out();
  EXPECT_EQ(server.out().find("Unable to initialize GTK"), std::string::npos) << server.out();
}

}  // namespace
}  // namespace kavrel::test_support
