// LoTW upload against fake TQSL shell scripts, for what only POSIX has: TQSL ended by a signal,
// and its standard input being /dev/null itself. The rest of the LoTW tests run on every
// platform (lotw_test.cpp).
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include "platform/platform.h"
#include "uploads/lotw.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;

class LotwPosix : public test_support::UploadDirs {
 protected:
  std::string run_upload(const std::string& script_body) {
    const fs::path tqsl = root_ / "bin" / "tqsl";
    fs::create_directories(tqsl.parent_path());
    test_support::write_script(tqsl, script_body);
    auto settings = test_support::settings_from("TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home\n");
    test_support::start_console_recording();
    upload_to_lotw("<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <EOR>\n", *settings, options());
    return test_support::stop_console_recording();
  }
};

TEST_F(LotwPosix, TqslKilledBySignalIsAnErrorWithMinusTheSignal) {
  const std::string out = run_upload("kill -9 $$\n");
  EXPECT_NE(out.find("[TQSL] 標準出力・標準エラー出力はありません。\n❌ LoTW Upload Error (code=-9)。" +
                     platform::path_text(logs_ / "lotw_upload_log.txt") + " をご確認ください。\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

TEST_F(LotwPosix, TqslReadsTheNullDevice) {
  run_upload("readlink /proc/$$/fd/0 > '" + (root_ / "stdin").string() + "'\n");
  EXPECT_EQ(test_support::read_text(root_ / "stdin"), "/dev/null\n");
}

}  // namespace
}  // namespace kavrel::uploads
