// The LoTW uploader and the start check against the real TQSL program (Debian's trustedqsl),
// run under xvfb-run with a private HOME. Skipped when either program is missing.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include "platform/platform.h"
#include "uploads/lotw.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;

class RealTqsl : public test_support::UploadDirs {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/tqsl") || !fs::exists("/usr/bin/xvfb-run")) {
      GTEST_SKIP() << "needs /usr/bin/tqsl and /usr/bin/xvfb-run (trustedqsl, xvfb)";
    }
    test_support::UploadDirs::SetUp();
    fs::create_directories(root_ / "home");
    wrapper_ = root_ / "bin" / "tqsl";
    fs::create_directories(wrapper_.parent_path());
    // The X authority file goes into that HOME: with a folder of its own, xvfb-run exits 5 when
    // the X server's signal after TQSL's end breaks into its removal of that folder.
    const std::string home = (root_ / "home").string();
    test_support::write_script(wrapper_, "HOME='" + home + "' exec xvfb-run -a -f '" + home +
                                     "/.Xauthority' /usr/bin/tqsl \"$@\"\n");
  }
  fs::path wrapper_;
};

TEST_F(RealTqsl, StartCheckPrintsVersionAndReturnsTqslsCode) {
  test_support::start_console_recording();
  int status = check_tqsl_startup(wrapper_.string(), tmp_);
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out.rfind("TQSL Version ", 0), 0u) << out;
  EXPECT_EQ(status, 255);
}

TEST_F(RealTqsl, UploadWithUnknownLocationReportsCodeTenAndTrace) {
  auto settings = test_support::settings_from("TQSL_PATH=" + wrapper_.string() +
                                      "\nTQSL_LOCATION=No Such Location\nTQSL_TIMEOUT=60\n");
  test_support::start_console_recording();
  upload_to_lotw(
      "<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <MODE:2>FM <EOR>\n",
      *settings, options());
  std::string out = test_support::stop_console_recording();
  EXPECT_NE(out.find("[TQSL] "), std::string::npos) << out;
  EXPECT_NE(out.find("❌ LoTW Upload Error (code=10)。" +
                     platform::path_text(logs_ / "lotw_upload_log.txt") + " をご確認ください。\n"),
            std::string::npos)
      << out;
  auto diag = out.find("[TQSL diagnostic] ");
  ASSERT_NE(diag, std::string::npos) << out;
  EXPECT_GT(out.size() - diag, 200u);
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

}  // namespace
}  // namespace kavrel::uploads
