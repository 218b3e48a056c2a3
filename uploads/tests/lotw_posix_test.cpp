// LoTW upload against fake TQSL shell scripts, for what only POSIX has: TQSL ended by a signal,
// its standard input being /dev/null itself, and TQSL under a virtual display (xvfb-run). The
// rest of the LoTW tests run on every platform (lotw_test.cpp).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "test_support/console_recording.h"

#include "platform/platform.h"
#include "uploads/lotw.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;

class LotwPosix : public test_support::UploadDirs {
 protected:
  std::string run_upload(const std::string& script_body, const std::string& more_settings = "",
                         bool virtual_display = false) {
    const fs::path tqsl = root_ / "bin" / "tqsl";
    fs::create_directories(tqsl.parent_path());
    test_support::write_script(tqsl, script_body);
    auto settings = test_support::settings_from("TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home\n" + more_settings);
    UploaderOptions o = options();
    o.virtual_display = virtual_display;
    test_support::start_console_recording();
    upload_to_lotw("<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <EOR>\n", *settings, o);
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

// A TQSL_PATH that cannot run is named with the system's reason, started directly or under
// the virtual display, in the upload's line, its ledger outcome and the --tqsl-check line.
TEST_F(LotwPosix, TqslThatCannotStartIsNamedWithTheReason) {
  const fs::path plain = root_ / "plain_file";
  test_support::write_text(plain, "not a program\n");
  fs::create_directories(root_ / "a_folder");
  struct Case {
    std::string path, shown, reason;
  } cases[] = {
      {(root_ / "no" / "tqslx").string(), (root_ / "no" / "tqslx").string(), "No such file or directory"},
      {plain.string(), plain.string(), "Permission denied"},
      {(root_ / "a_folder").string(), (root_ / "a_folder").string(), "Permission denied"},
      {"kavrel-no-such-tqsl", "kavrel-no-such-tqsl", "No such file or directory"},
  };
  for (const Case& c : cases) {
    for (bool virtual_display : {false, true}) {
      SCOPED_TRACE(c.path + (virtual_display ? " (virtual display)" : ""));
      const std::string line = "TQSL could not start: " + c.shown + ": " + c.reason + " (check TQSL_PATH)";
      auto settings = test_support::settings_from("TQSL_PATH=" + c.path + "\nTQSL_LOCATION=Home\n");
      UploaderOptions o = options();
      o.virtual_display = virtual_display;
      test_support::start_console_recording();
      const UploadOutcome outcome = upload_to_lotw("<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <EOR>\n", *settings, o);
      const std::string out = test_support::stop_console_recording();
      EXPECT_NE(out.find("\n❌ " + line + "\n"), std::string::npos) << out;
      EXPECT_EQ(outcome.detail, line);
      EXPECT_TRUE(test_support::list_dir(tmp_).empty());

      test_support::ConsoleRecording recording;
      EXPECT_EQ(check_tqsl_startup(c.path, tmp_, virtual_display), 1);
      EXPECT_EQ(recording.err(), "TQSL startup check failed: " + line + "\n");
    }
  }
}

// Under the virtual display TQSL gets its command line and a DISPLAY; one that outlives its
// time-out is killed with its X server (the wrapper's process group), and no file stays.
TEST_F(LotwPosix, TqslUnderTheVirtualDisplayIsKilledWithItsXServer) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "needs /usr/bin/xvfb-run (xvfb)";
  const fs::path seen = root_ / "seen";
  const std::string out = run_upload("echo \"$DISPLAY\" \"$*\" > '" + seen.string() + "'\nexec sleep 600\n",
                                     "TQSL_TIMEOUT=10\n", true);
  EXPECT_NE(out.find("❌ LoTWアップロード timeout (10秒)。"), std::string::npos) << out;
  const std::string line = test_support::read_text(seen);
  ASSERT_EQ(line.rfind(":", 0), 0u) << line;
  EXPECT_NE(line.find(" -d -x -a abort -l Home -t "), std::string::npos) << line;
  // The X server's lock file names its process, which the kill ended (or left unreaped).
  const std::string display = line.substr(1, line.find(' ') - 1);
  const std::string lock = test_support::read_text("/tmp/.X" + display + "-lock");
  const pid_t xvfb = static_cast<pid_t>(std::stol(text::trim(lock)));
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::kill(xvfb, 0) != 0 || test_support::read_text("/proc/" + std::to_string(xvfb) + "/stat").find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "Xvfb " << xvfb << " still runs";
  if (!ended) ::kill(xvfb, SIGKILL);
  // A killed X server leaves its lock and socket behind (xvfb-run -a then skips that number):
  // removed while the lock still names it.
  if (test_support::read_text("/tmp/.X" + display + "-lock") == lock) {
    std::error_code ec;
    fs::remove("/tmp/.X11-unix/X" + display, ec);
    fs::remove("/tmp/.X" + display + "-lock", ec);
  }
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

}  // namespace
}  // namespace kavrel::uploads
