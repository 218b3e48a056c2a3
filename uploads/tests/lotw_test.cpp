// LoTW upload against a stand-in TQSL (the test child program running a script): outcome lines
// by exit code, output and trace handling, redaction, the time-out, settings failures, clean-up
// of the temporary files, and the --tqsl-check start check. What needs POSIX itself is in
// lotw_posix_test.cpp.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"
#include "test_support/environment.h"

#include <boost/regex.hpp>

#include <chrono>
#include <stop_token>
#include <thread>

#include "platform/console.h"
#include "platform/platform.h"
#include "test_support/environment.h"
#include "uploads/lotw.h"
#include "uploads/tests/upload_test_support.h"
#include "uploads/tqsl_answer.h"
#include "uploads/upload_errors.h"
#include "uploads/upload_worker.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::settings_from;

const std::string kAdif =
    "<CALL:5>JA1AB <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <EOR>\n";

// Console text with the unique part of the temporary file name fixed.
std::string normalised(const std::string& text) {
  static const boost::regex name(R"(kavrel_lotw_[A-Za-z0-9]+\.adi)");
  return boost::regex_replace(text, name, "kavrel_lotw_X.adi");
}

class Lotw : public test_support::UploadDirs {
 protected:
  // The test child program as TQSL (bin/tqsl in the test's directory), running script: lines
  // of commands that kavrel_test_child (test_support/child_main.cpp) knows.
  fs::path tqsl_program(const std::string& script) {
    const fs::path child = KAVREL_TEST_CHILD;
    fs::path program = root_ / "bin" / ("tqsl" + child.extension().string());
    fs::create_directories(program.parent_path());
    fs::copy_file(child, program, fs::copy_options::overwrite_existing);
    test_support::write_text(root_ / "script", script);
    script_env_.emplace("KAVREL_TEST_CHILD_SCRIPT", (root_ / "script").string());
    return program;
  }

  // A TQSL that records how it was run, writes trace into its trace file, runs body and exits
  // with code.
  fs::path fake_tqsl(const std::string& body, int code, const std::string& trace = "") {
    test_support::write_text(root_ / "trace_text", trace);
    return tqsl_program("cwd\t" + (root_ / "cwd").string() + "\n" +
                        "args\t" + (root_ / "args").string() + "\n" +
                        "stdin\t" + (root_ / "stdin").string() + "\n" +
                        "copy\t$10\t" + (root_ / "adif_copy").string() + "\n" +
                        "copy\t" + (root_ / "trace_text").string() + "\t$8\n" + body +
                        "exit\t" + std::to_string(code) + "\n");
  }

  std::string run_upload(const std::string& adif, const std::string& settings_body) {
    auto settings = settings_from(settings_body);
    test_support::start_console_recording();
    outcome_ = upload_to_lotw(adif, *settings, options());
    return normalised(test_support::stop_console_recording());
  }

  // The LoTW log without its time stamps (its line ends are the platform's).
  std::string log_messages() {
    static const boost::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00 )");
    return normalised(boost::regex_replace(read_text(logs_ / "lotw_upload_log.txt"), stamp, ""));
  }

  std::string log_path_text() { return platform::path_text(logs_ / "lotw_upload_log.txt"); }

  std::optional<test_support::ScopedEnv> script_env_;
  UploadOutcome outcome_;  // of the last run_upload
};

struct OutcomeCase {
  const char* name;
  std::string body;    // script lines of the fake TQSL
  int code;
  std::string trace;
  std::string extra_settings;
  std::string expected;   // console text; {LOG} stands for the LoTW log's path
  std::string ledger = "";  // "state detail" of the outcome, when given
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }


class LotwOutcome : public Lotw, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LotwOutcome, LogsOutcomeAndRemovesFiles) {
  const OutcomeCase& c = GetParam();
  fs::path tqsl = fake_tqsl(c.body, c.code, c.trace);
  std::string out = run_upload(kAdif, "TQSL_PATH = " + tqsl.string() +
                                          "\nTQSL_LOCATION =  Home QTH \n" + c.extra_settings);
  std::string expected = c.expected;
  if (auto at = expected.find("{LOG}"); at != std::string::npos) expected.replace(at, 5, log_path_text());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(log_messages(), platform::native_line_ends(expected));
  EXPECT_TRUE(test_support::list_dir(tmp_).empty()) << "temporary files left behind";
  if (!c.ledger.empty()) {
    EXPECT_EQ(std::string(state_name(outcome_.state)) + " " + outcome_.detail, c.ledger);
  }
}

const std::string kStart = "[LoTW] START kavrel_lotw_X.adi timeout=120s frozen=False\n";
// The script lines of TQSL's opening lines and of its echo of a refused record.
const std::string kTqslRefusal = "stdout\tTQSL Version 2.6.5 [unknown]\n"
                                 "stdout\tSigning using Callsign Q1ABC, DXCC Entity UNITED STATES OF AMERICA\n"
                                 "stdout\t\n";
const std::string kTqslEcho = "stdout\tCALL: W1AW\nstdout\tSAT_NAME: SO50\nstdout\t\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LotwOutcome,
    ::testing::Values(
        OutcomeCase{"ok_without_output", "", 0, "trace is not shown on success", "",
                    kStart + "[TQSL] 標準出力・標準エラー出力はありません。\n"
                             "✔ LoTW Upload OK（送信成功。LoTW側の取り込み完了とは別です）\n"},
        OutcomeCase{"nothing_to_send", "stdout\t  to stdout\nstderr\tto stderr  \n", 8,
                    "trace line 1\r\ntrace line 2\n", "TQSL_TIMEOUT =  30\n",
                    "[LoTW] START kavrel_lotw_X.adi timeout=30s frozen=False\n"
                    "[TQSL] to stdout\nto stderr\n"
                    "⚠️ LoTW: 重複または日付範囲外のため送信対象なし (code=8)\n"
                    "[LoTW] TQSL error: to stdout; to stderr\n"
                    "[TQSL diagnostic] trace line 1\r\ntrace line 2\n"},
        OutcomeCase{"partly_processed_empty_trace", "stdout\tpartial\n", 9, "", "TQSL_TIMEOUT=-3\n",
                    "[LoTW] START kavrel_lotw_X.adi timeout=10s frozen=False\n"
                    "[TQSL] partial\n"
                    "⚠️ LoTW: 一部のQSOのみ処理されました (code=9)。TQSLの詳細をご確認ください。\n"
                    "[LoTW] TQSL error: partial\n"},
        OutcomeCase{"error_code_with_secrets",
                    "stdout\tpw=hunter2 key=k3y-abc token= user=JA1AB\n", 3, "sent hunter2",
                    "EQSL_USER_ID=JA1AB\nEQSL_PASSWORD=hunter2\nCLUBLOG_API_KEY=k3y-abc\n"
                    "MY_TOKEN=\n",
                    kStart + "[TQSL] pw=[REDACTED] key=[REDACTED] token= user=JA1AB\n"
                             "❌ LoTW Upload Error (code=3)。{LOG} をご確認ください。\n"
                             "[LoTW] TQSL error: pw=[REDACTED] key=[REDACTED] token= user=JA1AB\n"
                             "[TQSL diagnostic] sent [REDACTED]\n",
                    "failed TQSL code 3: pw=[REDACTED] key=[REDACTED] token= user=JA1AB"},
        // TQSL's answers as it writes them: its banner, the echo of the refused record and its
        // closing lines are not the reason.
        OutcomeCase{"refused_record", kTqslRefusal + "stdout\tInvalid SAT_NAME (SO50) on line 1\n" + kTqslEcho +
                                          "stdout\tSigning aborted\nstdout\tFinal Status: No QSOs written(8)\n",
                    8, "", "",
                    kStart + "[TQSL] TQSL Version 2.6.5 [unknown]\nSigning using Callsign Q1ABC, DXCC Entity "
                             "UNITED STATES OF AMERICA\n\nInvalid SAT_NAME (SO50) on line 1\nCALL: W1AW\n"
                             "SAT_NAME: SO50\n\nSigning aborted\nFinal Status: No QSOs written(8)\n"
                             "⚠️ LoTW: 重複または日付範囲外のため送信対象なし (code=8)\n"
                             "[LoTW] TQSL error: Invalid SAT_NAME (SO50) on line 1\n",
                    "failed TQSL code 8: Invalid SAT_NAME (SO50) on line 1"},
        OutcomeCase{"already_uploaded", kTqslRefusal + "stdout\tAlready Uploaded QSO suppressed on line 1\n" +
                                            kTqslEcho + "stdout\tFinal Status: User Cancelled(1)\n",
                    1, "", "",
                    kStart + "[TQSL] TQSL Version 2.6.5 [unknown]\nSigning using Callsign Q1ABC, DXCC Entity "
                             "UNITED STATES OF AMERICA\n\nAlready Uploaded QSO suppressed on line 1\nCALL: W1AW\n"
                             "SAT_NAME: SO50\n\nFinal Status: User Cancelled(1)\n"
                             "❌ LoTW Upload Error (code=1)。{LOG} をご確認ください。\n"
                             "[LoTW] LoTW already holds this QSO, counted as sent (TQSL: Already Uploaded QSO "
                             "suppressed on line 1)\n",
                    "sent LoTW already holds the QSO (TQSL code 1: Already Uploaded QSO suppressed on line 1)"},
        OutcomeCase{"cancelled_otherwise", kTqslRefusal + "stderr\tcertificate expired\nstdout\tFinal Status: User Cancelled(1)\n",
                    1, "", "",
                    kStart + "[TQSL] TQSL Version 2.6.5 [unknown]\nSigning using Callsign Q1ABC, DXCC Entity "
                             "UNITED STATES OF AMERICA\n\ncertificate expired\nFinal Status: User Cancelled(1)\n"
                             "❌ LoTW Upload Error (code=1)。{LOG} をご確認ください。\n"
                             "[LoTW] TQSL error: certificate expired\n",
                    "failed TQSL code 1: certificate expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lotw, RunsTqslWithItsCommandLineDirectoryAndStreams) {
  fs::path tqsl = fake_tqsl("", 0);
  run_upload(kAdif, "TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home QTH\n");
  std::string args = read_text(root_ / "args");
  boost::smatch m;
  const boost::regex expected("-d\n-x\n-a\nabort\n-l\nHome QTH\n-t\n(.*)\n-u\n(.*)\n");
  ASSERT_TRUE(boost::regex_match(args, m, expected)) << args;
  fs::path trace(m[1].str()), adif(m[2].str());
  EXPECT_EQ(trace.parent_path(), tmp_);
  EXPECT_TRUE(boost::regex_match(trace.filename().string(), boost::regex(R"(kavrel_tqsl_.+\.log)")));
  EXPECT_EQ(adif.parent_path(), tmp_);
  EXPECT_TRUE(boost::regex_match(adif.filename().string(), boost::regex(R"(kavrel_lotw_.+\.adi)")));
  EXPECT_EQ(read_text(root_ / "adif_copy"), platform::native_line_ends(kAdif));
  const std::string cwd = read_text(root_ / "cwd");
  ASSERT_EQ(cwd.back(), '\n');
  EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(cwd.begin(), cwd.end() - 1)), tqsl.parent_path())) << cwd;
  EXPECT_TRUE(fs::exists(root_ / "stdin"));
  EXPECT_EQ(read_text(root_ / "stdin"), "");  // at its end at once: the null device
}

struct EarlyStopCase {
  const char* name;
  std::string adif;
  std::string settings;
  std::string expected;
};
void PrintTo(const EarlyStopCase& c, std::ostream* os) { *os << c.name; }


class LotwEarlyStop : public Lotw, public ::testing::WithParamInterface<EarlyStopCase> {};

TEST_P(LotwEarlyStop, LogsAndMakesNoFiles) {
  const EarlyStopCase& c = GetParam();
  EXPECT_EQ(run_upload(c.adif, c.settings), c.expected);
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LotwEarlyStop,
    ::testing::Values(
        EarlyStopCase{"empty_text", "", "TQSL_PATH=/bin/true\nTQSL_LOCATION=Home\n",
                      "エラー: 空のADIFデータ\n"},
        EarlyStopCase{"location_blank", kAdif, "TQSL_PATH=/bin/true\nTQSL_LOCATION=\n",
                      "❌ TQSL_PATH または TQSL_LOCATION 未設定\n"},
        EarlyStopCase{"path_missing", kAdif, "TQSL_LOCATION=Home\n",
                      "❌ TQSL_PATH または TQSL_LOCATION 未設定\n"},
        EarlyStopCase{"timeout_not_a_number", kAdif,
                      "TQSL_PATH=/bin/true\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=1.5\n",
                      "❌ LoTW Upload Error: InvalidTimeout\n"},
        EarlyStopCase{"timeout_empty", kAdif,
                      "TQSL_PATH=/bin/true\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=\n",
                      "❌ LoTW Upload Error: InvalidTimeout\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LotwTimeout, ReadsWholeNumbersWithFloorOfTen) {
  EXPECT_EQ(lotw_timeout_seconds("120"), 120);
  EXPECT_EQ(lotw_timeout_seconds(" 30 "), 30);
  EXPECT_EQ(lotw_timeout_seconds("+45"), 45);
  EXPECT_EQ(lotw_timeout_seconds("5"), 10);
  EXPECT_EQ(lotw_timeout_seconds("-3"), 10);
  EXPECT_EQ(lotw_timeout_seconds("99999999999999999999"), 1'000'000'000);
  for (const char* bad : {"", " ", "abc", "1.5", "3 0", "--3", "+", "30s"}) {
    EXPECT_THROW(lotw_timeout_seconds(bad), InvalidTimeout) << bad;
  }
}

// The line names the program and the system's reason (its wording is the system's; the POSIX
// tests check it), and the ledger's outcome says the same.
TEST_F(Lotw, TqslThatCannotStartIsAnErrorAndFilesAreRemoved) {
  const fs::path missing = root_ / "missing" / "tqsl";
  std::string out = run_upload(kAdif, "TQSL_PATH=" + missing.string() + "\nTQSL_LOCATION=Home\n");
  const std::string opening = "❌ TQSL could not start: " + platform::path_text(missing) + ": ";
  ASSERT_EQ(out.rfind(kStart + opening, 0), 0u) << out;
  EXPECT_GT(out.size(), kStart.size() + opening.size() + std::string(" (check TQSL_PATH)\n").size()) << out;
  EXPECT_EQ(out.substr(out.size() - 19), " (check TQSL_PATH)\n") << out;
  EXPECT_EQ(outcome_.state, UploadState::failed);
  EXPECT_EQ("❌ " + outcome_.detail + "\n", out.substr(kStart.size()));
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

TEST_F(Lotw, HungTqslIsKilledAfterTheTimeOut) {
  fs::path tqsl = fake_tqsl("stdout\twaiting\nsleep\t60000\n", 0, "still working");
  std::string out = run_upload(kAdif, "TQSL_PATH=" + tqsl.string() +
                                          "\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=5\n");
  EXPECT_EQ(out,
            "[LoTW] START kavrel_lotw_X.adi timeout=10s frozen=False\n"
            "[TQSL] waiting\n"
            "❌ LoTWアップロード timeout (10秒)。送信結果は未確認です。LoTWのActivityをご確認ください。"
            "自動再送は行いません。\n"
            "[TQSL diagnostic] still working\n");
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

TEST_F(Lotw, LongTraceShowsItsLastBytesDecodedWithReplacement) {
  if (test_support::windows_host()) {
    GTEST_SKIP() << "Windows reads TQSL's text in the ANSI code page, where no character is cut";
  }
  // 'x' and then three-byte characters: the last 32768 bytes start inside a character.
  std::string trace = "x";
  for (int i = 0; i < 20000; ++i) trace += "あ";
  fs::path tqsl = fake_tqsl("", 10, trace);
  std::string out = run_upload(kAdif, "TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home\n");
  std::string excerpt = "[TQSL diagnostic] \xEF\xBF\xBD";
  for (int i = 0; i < 32766 / 3; ++i) excerpt += "あ";
  EXPECT_NE(out.find(excerpt + "\n"), std::string::npos);
}

TEST_F(Lotw, MegabytesOfOutputAreCutToTheirEnd) {
  fs::path tqsl = fake_tqsl("fill\t3000000\ta\nstdout\tEND\n", 0);
  std::string out = run_upload(kAdif, "TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home\n");
  EXPECT_NE(out.find("[TQSL] (first 1951428 bytes of the output omitted)\naaaa"), std::string::npos);
  EXPECT_NE(out.find("aaaaEND\n✔ LoTW Upload OK"), std::string::npos);
  EXPECT_LT(out.size(), 2'200'000u);
}

TEST_F(Lotw, UnwritableLogIsWarnedAfterEveryMessage) {
  test_support::write_text(root_ / "not_a_dir", "");
  logs_ = root_ / "not_a_dir" / "logs";
  std::string out = run_upload("", "");
  EXPECT_EQ(out, "エラー: 空のADIFデータ\n⚠️ LoTW診断ログを保存できませんでした。\n");
}

TEST_F(Lotw, UnreadableSettingStopsTheWholeQsoWithOneErrorLine) {
  fs::path tqsl = fake_tqsl("", 0);
  auto settings = settings_from("TQSL_PATH=" + tqsl.string() +
                                "\nTQSL_LOCATION=Home\nEQSL_PASSWORD=50%off\n");
  int other_calls = 0;
  Uploaders uploaders{[&](auto& adif, auto& s, std::stop_token) { return upload_to_lotw(adif, s, options()); },
                      [&](auto&, auto&, std::stop_token) { ++other_calls; return UploadOutcome{}; },
                      [&](auto&, auto&, std::stop_token) { ++other_calls; return UploadOutcome{}; }};
  test_support::start_console_recording();
  process_upload_item(test_support::upload_item(kAdif, settings), uploaders);
  std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out.rfind("[UPLOAD ERROR] ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(other_calls, 0);
  EXPECT_FALSE(fs::exists(root_ / "args")) << "TQSL was started";
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

// A stop while TQSL runs (with an hour's time-out) ends the upload without killing TQSL: it
// goes on and ends by itself, its files are kept, and the outcome is unknown.
TEST_F(Lotw, AStopLeavesTqslToFinishOnItsOwn) {
  const fs::path running = root_ / "running", release = root_ / "release", ended = root_ / "ended";
  fs::path tqsl = tqsl_program("args\t" + running.string() + "\nawait\t" + release.string() + "\t60000\n" +
                               "args\t" + ended.string() + "\nexit\t0\n");
  auto settings = settings_from("TQSL_PATH=" + tqsl.string() + "\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=3600\n");
  std::stop_source stop;
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && !fs::exists(running); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  test_support::start_console_recording();
  const UploadOutcome outcome = upload_to_lotw(kAdif, *settings, options(), stop.get_token());
  std::string out = test_support::stop_console_recording();
  stopper.join();
  EXPECT_EQ(outcome.state, UploadState::unknown) << outcome.detail;
  EXPECT_FALSE(fs::exists(ended)) << "the upload waited for TQSL's end";
  test_support::write_text(release, "");
  for (int i = 0; i < 3000 && !fs::exists(ended); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(ended)) << "TQSL was killed";
  const std::string log = log_messages();
  EXPECT_NE(log.find("TQSLの終了を待たずに離れました"), std::string::npos) << log;
  EXPECT_NE(log.find("一時ADIFを保持しました"), std::string::npos) << log;
  // The upload file and the trace file stay. On Windows TQSL also holds the server's output
  // file (deleted on its last close) until its process has ended, a moment after "ended".
  for (int i = 0; i < 1000 && test_support::list_dir(tmp_).size() > 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test_support::list_dir(tmp_).size(), 2u);
}

// Which of TQSL's lines say what went wrong, as the ledger and the "[LoTW]" line name them.
TEST(TqslAnswer, TqslsOwnLinesWithoutBannerEchoOrClosingLines) {
  const std::string upload = "/tmp/kavrel_lotw_ab12.adi";
  const struct {
    const char* name;
    std::string output;
    std::string reason;
    bool only_already_uploaded;
  } cases[] = {
      {"refused record",
       "TQSL Version 2.6.5 [unknown]\nSigning using Callsign Q1ABC, DXCC Entity UNITED STATES OF AMERICA\n\n"
       "Invalid SAT_NAME (SO50) on line 1\nCALL: W1AW\nSAT_NAME: SO50\nPROP_MODE:\n\nSigning aborted\n"
       "No records output\nFinal Status: No QSOs written(8)\n",
       "Invalid SAT_NAME (SO50) on line 1", false},
      {"upload path dropped",
       "TQSL Version 2.6.5 [unknown]\nAttempting to upload one QSO\n" + upload +
           ": Unable to upload - LoTW is unreachable.\nFinal Status: LoTW Connection Failed(11)\n",
       "Unable to upload - LoTW is unreachable.", false},
      {"no display", "14:10:04: Error: Unable to initialize GTK+, is DISPLAY set properly?\n",
       "14:10:04: Error: Unable to initialize GTK+, is DISPLAY set properly?", false},
      {"GLib's notes", "(tqsl:4711): Gtk-WARNING **: 10:00:00: cannot open display module\nError: bad key\n",
       "Error: bad key", false},
      {"only the final status", "TQSL Version 2.6.5 [unknown]\r\nFinal Status: Command Syntax Error(10)\r\n",
       "Command Syntax Error(10)", false},
      {"nothing", "TQSL Version 2.6.5 [unknown]\n\n", "", false},
      {"many lines, control characters", "a\x01" "b\nc\nd\ne\nf\ng\n", "a b; c; d; e (+2 more)", false},
      {"every refusal already uploaded",
       "Already Uploaded QSO suppressed on line 1\nCALL: W1AW\nAlready Uploaded QSO suppressed on line 2\n",
       "Already Uploaded QSO suppressed on line 1; Already Uploaded QSO suppressed on line 2", true},
      {"one refused otherwise",
       "Already Uploaded QSO suppressed on line 1\nAlready Uploaded QSO suppressed on line 2\n"
       "Already Uploaded QSO suppressed on line 3\nAlready Uploaded QSO suppressed on line 4\n"
       "Invalid SAT_NAME (SO50) on line 5\n",
       "Already Uploaded QSO suppressed on line 1; Already Uploaded QSO suppressed on line 2; Already Uploaded QSO "
       "suppressed on line 3; Already Uploaded QSO suppressed on line 4 (+1 more)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TqslAnswer answer = read_tqsl_answer(c.output, upload);
    EXPECT_EQ(tqsl_reason(answer, 500), c.reason);
    EXPECT_EQ(answer.only_already_uploaded, c.only_already_uploaded);
  }
  // Bounded: a runaway line is cut with an ellipsis.
  const std::string cut = tqsl_reason(read_tqsl_answer(std::string(5000, 'x'), upload), 180);
  EXPECT_EQ(cut, std::string(179, 'x') + "…");
}

TEST(LotwRedaction, OnlyNonEmptySecretKeysOfLogging) {
  auto settings = test_support::settings_from(
      "CLUBLOG_PASSWORD=pa55\nSERVICE_SECRET=s3\nmy_passphrase=open sesame\nAPI_KEY_X=\n"
      "STATION_CALLSIGN=JA1AB\n[Other]\nPASSWORD=JA1AB\n");
  EXPECT_EQ(lotw_redact("pa55 s3 open sesame JA1AB pa55pa55", settings.get()),
            "[REDACTED] [REDACTED] [REDACTED] JA1AB [REDACTED][REDACTED]");
  EXPECT_EQ(lotw_redact("pa55", nullptr), "pa55");
  // Output is decoded from the ANSI code page on Windows (Wine's default: 1252), elsewhere as
  // UTF-8 with replacement characters for what is invalid, then redacted.
  EXPECT_EQ(lotw_output_text("pa55 \xff\xfe ok", settings.get()),
            test_support::windows_host() ? "[REDACTED] \xC3\xBF\xC3\xBE ok"
                                         : "[REDACTED] \xEF\xBF\xBD\xEF\xBF\xBD ok");
}

struct CheckCase {
  const char* name;
  std::string body;
  int code;
  std::string expected_out;
  std::optional<int> status = std::nullopt;  // the check's answer when it is not TQSL's code
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }


class TqslCheck : public Lotw, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TqslCheck, PrintsVersionTextAndReturnsTqslsCode) {
  fs::path tqsl = tqsl_program(GetParam().body + "exit\t" + std::to_string(GetParam().code) + "\n");
  test_support::start_console_recording();
  int status = check_tqsl_startup(tqsl.string(), tmp_);
  EXPECT_EQ(test_support::stop_console_recording(), GetParam().expected_out);
  EXPECT_EQ(status, GetParam().status.value_or(GetParam().code));
  EXPECT_FALSE(fs::exists(logs_ / "lotw_upload_log.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TqslCheck,
    ::testing::Values(CheckCase{"version_ok", "stderr\tTQSL Version 9.9\n", 0, "TQSL Version 9.9\n\n"},
                      CheckCase{"code_8", "stdout\targs=$*\n", 8, "args=-v\n\n"},
                      // TQSL's -v ends with 255 after its version when it works.
                      CheckCase{"version_then_255", "stdout\tTQSL Version 2.6.5 [unknown]\n", 255,
                                "TQSL Version 2.6.5 [unknown]\n\n", 0},
                      CheckCase{"gtk_failure_255", "stderr\t14:10:04: Error: Unable to initialize GTK+, is DISPLAY set properly?\n",
                                255, "14:10:04: Error: Unable to initialize GTK+, is DISPLAY set properly?\n\n"},
                      CheckCase{"silent", "", 255, "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lotw, CheckReportsATqslThatCannotStart) {
  test_support::ConsoleRecording recording;
  int status = check_tqsl_startup((root_ / "no" / "tqsl").string(), tmp_);
  std::string err = recording.err();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.rfind("TQSL startup check failed: TQSL could not start: " + platform::path_text(root_ / "no" / "tqsl") + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace kavrel::uploads
