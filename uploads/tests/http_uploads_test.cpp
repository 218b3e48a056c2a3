// eQSL, Club Log and QRZ uploads against a plain-HTTP endpoint of the test's own (test_support's
// HttpEndpoint), on every platform: the forms and headers sent, the reply handling, the log
// lines and the secrets kept out of them. TLS, redirects and oversized replies are tested
// against an HTTPS endpoint on POSIX (http_uploads_posix_test.cpp).
#include <gtest/gtest.h>

#include "test_support/console_recording.h"
#include "test_support/http_endpoint.h"
#include "test_support/scratch_dir.h"

#include <boost/regex.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/platform.h"
#include "text/text.h"
#include "uploads/clublog.h"
#include "uploads/eqsl.h"
#include "uploads/qrz.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
using test_support::HttpEndpoint;

const std::string kAdif =
    "<CALL:5>w1aw <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <MODE:2>FM "
    "<STATION_CALLSIGN:5>ja1ab <EOR>\n";
const std::string kQso = "From: ja1ab To: w1aw\r\nDate: 20250131 Time: 1405 Band: 2m Mode: FM RST: 59\r\n";
const std::string kSuccess = "アップロード成功: JA1AB -> W1AW | 20250131 1405 Band: 2M";

// The form back, as a careless endpoint or proxy might: in a warning, in the sender of the QSO
// summary and as it came.
std::string echo_form(const std::string& body) {
  std::string flat = body;
  for (char& c : flat) c = (c == '\r' || c == '\n') ? ' ' : c;
  return "Warning: " + flat + "\r\nFrom: " + flat +
         " To: w1aw Date: 20250131 Time: 1405 Band: 2m Mode: FM RST: 59\r\n" + body;
}

class PlainHttpUploads : public test_support::UploadDirs {
 protected:
  HttpEndpoint endpoint_{{
      {"/eqsl/ok", {200, "OK", "text/html",
                    "<HTML>Result: 1 out of 1 records added<BR>\r\nWarning: Y=2025 M=01 D=31 Bad date\r\n" + kQso +
                        "</HTML>",
                    {}}},
      {"/status/500", {500, "Internal Server Error", "text/html", "Internal error\n" + kQso, {}}},
      {"/clublog/ok", {200, "OK", "text/plain", "OK", {}}},
      {"/echo", {200, "OK", "text/plain", "", echo_form}},
      {"/qrz/api", {200, "OK", "text/plain", "RESULT=OK&LOGID=130877825&COUNT=1", {}}},
  }};

  std::string url(const std::string& path) const { return endpoint_.base_url() + path; }

  // Messages of an upload log (lines with the platform's line ends), each checked for its
  // local time stamp.
  std::vector<std::string> log_messages(const std::string& file) {
    static const boost::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (.*))");
    const std::string text = test_support::read_text(logs_ / file);
    const std::string end = platform::native_line_ends("\n");
    std::vector<std::string> messages;
    for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos; at = next + end.size()) {
      const std::string l = text.substr(at, next - at);
      boost::smatch m;
      EXPECT_TRUE(boost::regex_match(l, m, line)) << l;
      messages.push_back(m[1].str());
    }
    return messages;
  }

  // The contents of a multipart form's parts, each after its one header line.
  static std::vector<std::pair<std::string, std::string>> parts_of(const HttpEndpoint::Request& r) {
    const std::string type = r.header("Content-Type").value_or("");
    EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    const std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t pos = r.body.find(delimiter); pos != std::string::npos;) {
      const std::size_t start = pos + delimiter.size();
      if (r.body.compare(start, 2, "--") == 0) break;
      const std::size_t next = r.body.find("\r\n" + delimiter, start);
      const std::string chunk = r.body.substr(start + 2, next - start - 2);
      const std::size_t blank = chunk.find("\r\n\r\n");
      parts.emplace_back(chunk.substr(0, blank), chunk.substr(blank + 4));
      pos = next == std::string::npos ? next : next + 2;
    }
    return parts;
  }
};

TEST_F(PlainHttpUploads, EqslSendsItsFormAndLogsWarningThenSuccess) {
  auto settings = test_support::settings_from("EQSL_USER_ID=JA1AB\nEQSL_PASSWORD=s3cret!\nEQSL_API_URL=" + url("/eqsl/ok") + "\n");
  upload_to_eqsl(kAdif, *settings, options());
  EXPECT_EQ(log_messages("eqsl_upload_log.txt"),
            (std::vector<std::string>{"Warning: Y=2025 M=01 D=31 Bad date", kSuccess}));
  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/eqsl/ok");
  EXPECT_FALSE(requests[0].header("User-Agent"));
  EXPECT_EQ(parts_of(requests[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Disposition: form-data; name=\"EQSL_USER\"", "JA1AB"},
                {"Content-Disposition: form-data; name=\"EQSL_PSWD\"", "s3cret!"},
                {"Content-Disposition: form-data; name=\"Filename\"; filename=\"temp.adi\"", kAdif}}));
  EXPECT_EQ(test_support::read_text(logs_ / "eqsl_upload_log.txt").find("s3cret!"), std::string::npos);
}

TEST_F(PlainHttpUploads, EqslErrorStatusesAreLoggedWithTheUrl) {
  struct Case {
    std::string path;
    std::string message;  // before " for url: <url>"
  } cases[] = {
      {"/status/500", "eQSLアップロード中にエラー: 500 Server Error: Internal Server Error"},
      {"/nowhere", "eQSLアップロード中にエラー: 404 Client Error: Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    reopen_upload_logs();
    std::filesystem::remove(logs_ / "eqsl_upload_log.txt");
    auto settings = test_support::settings_from("EQSL_PASSWORD=pw\nEQSL_API_URL=" + url(c.path) + "\n");
    upload_to_eqsl(kAdif, *settings, options());
    EXPECT_EQ(log_messages("eqsl_upload_log.txt"), std::vector<std::string>{c.message + " for url: " + url(c.path)});
  }
}

TEST_F(PlainHttpUploads, ClublogSendsItsFormShowsTheReplyAndKeepsSecretsOut) {
  auto settings = test_support::settings_from(
      "CLUBLOG_EMAIL=op@example.org\nclublog_call=JA1AB\nCLUBLOG_PASSWORD=pw-secret\n"
      "CLUBLOG_API_KEY=api-secret\nCLUBLOG_API_URL=" + url("/clublog/ok") + "\n");
  std::string out;
  {
    test_support::ConsoleRecording recording;
    upload_to_clublog(kAdif, *settings, options());
    out = recording.out() + recording.err();
  }
  EXPECT_NE(out.find("DEBUG email = op@example.org\nDEBUG callsign = JA1AB\nDEBUG URL = " + url("/clublog/ok") + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("STATUS = 200\nBODY = OK\n"), std::string::npos) << out;
  EXPECT_EQ(log_messages("clublog_upload_log.txt"), (std::vector<std::string>{"HTTP STATUS = 200", kSuccess}));
  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
  const auto parts = parts_of(requests[0]);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[2], (std::pair<std::string, std::string>{"Content-Disposition: form-data; name=\"password\"", "pw-secret"}));
  EXPECT_EQ(parts[3], (std::pair<std::string, std::string>{"Content-Disposition: form-data; name=\"api\"", "api-secret"}));
  EXPECT_EQ(parts[4].second, kAdif);
  for (const char* secret : {"pw-secret", "api-secret"}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(test_support::read_text(logs_ / "clublog_upload_log.txt").find(secret), std::string::npos);
  }
}

// QRZ's form is URL-encoded: KEY, ACTION=INSERT and the record (each part percent-encoded).
TEST_F(PlainHttpUploads, QrzPostsTheRecordAsAnInsertWithTheKey) {
  auto settings = test_support::settings_from("QRZ_API_KEY=AB12-CD34-EF56-7890\nQRZ_API_URL=" + url("/qrz/api") + "\n");
  const UploadOutcome outcome = upload_to_qrz(kAdif, *settings, options());
  EXPECT_EQ(outcome.state, UploadState::sent);
  EXPECT_EQ(outcome.detail, "HTTP 200: QRZ took the QSO (LOGID 130877825)");
  EXPECT_EQ(log_messages("qrz_upload_log.txt"),
            std::vector<std::string>{"W1AW 20250131 1405 2M: sent: HTTP 200: QRZ took the QSO (LOGID 130877825)"});
  const auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent"), "Kavrel");
  EXPECT_EQ(requests[0].body,
            "KEY=AB12-CD34-EF56-7890&ACTION=INSERT&ADIF=%3CCALL%3A5%3Ew1aw%20%3CQSO_DATE%3A8%3E20250131%20"
            "%3CTIME_ON%3A6%3E140509%20%3CBAND%3A2%3E2m%20%3CMODE%3A2%3EFM%20%3CSTATION_CALLSIGN%3A5%3Eja1ab%20%3CEOR%3E");
  EXPECT_EQ(test_support::read_text(logs_ / "qrz_upload_log.txt").find("AB12-CD34-EF56-7890"), std::string::npos);
}

// An endpoint that echoes the form: the secrets reach neither the console nor a log file.
TEST_F(PlainHttpUploads, EchoedSecretsAreRedactedOnConsoleAndInLogs) {
  auto settings = test_support::echo_settings(url("/echo"));
  std::string console;
  {
    test_support::ConsoleRecording recording;
    upload_to_eqsl(kAdif, *settings, options());
    upload_to_clublog(kAdif, *settings, options());
    console = recording.out() + recording.err();
  }
  std::string sent;
  for (const auto& r : endpoint_.requests()) sent += r.body;
  const std::string logs = test_support::read_text(logs_ / "eqsl_upload_log.txt") + test_support::read_text(logs_ / "clublog_upload_log.txt");
  test_support::expect_echoed_secrets_hidden(sent, {console, logs});
  EXPECT_NE(logs.find("[REDACTED]"), std::string::npos) << logs;
  EXPECT_NE(console.find("[REDACTED]"), std::string::npos) << console;
}

// An endpoint that holds its answer: a stop requested while the request waits for the reply cuts
// it, and the outcome is unknown (the form has arrived). Without the cut the upload would wait
// for the endpoint's answer, which comes only after the upload has returned.
TEST(HttpUploadStop, AStopCutsTheRequestWaitingForItsReply) {
  // Counts, never reset: a held request of one case that has not woken yet when the next case
  // starts still sees itself released.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0, released = 0;
  };
  auto hold = std::make_shared<Hold>();
  HttpEndpoint endpoint{{{"/held", {200, "OK", "text/plain", "", [hold](const std::string&) {
                                       std::unique_lock lock(hold->mutex);
                                       const int mine = ++hold->arrived;
                                       hold->changed.notify_all();
                                       hold->changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold->released >= mine; });
                                       return std::string("OK");
                                     }}}}};
  test_support::ScratchDir scratch("kavrel_upload_stop");
  const std::string url = endpoint.base_url() + "/held";
  UploaderOptions options;
  options.log_dir = scratch.path();
  const struct {
    const char* name;
    std::function<UploadOutcome(std::stop_token)> upload;
  } cases[] = {
      {"eQSL", [&](std::stop_token stop) {
         return upload_to_eqsl(kAdif, *test_support::settings_from("EQSL_API_URL=" + url + "\n"), options, stop);
       }},
      {"ClubLog", [&](std::stop_token stop) {
         return upload_to_clublog(kAdif, *test_support::settings_from("CLUBLOG_API_URL=" + url + "\n"), options, stop);
       }},
      {"QRZ", [&](std::stop_token stop) {
         return upload_to_qrz(kAdif, *test_support::settings_from("QRZ_API_KEY=AB12-CD34-EF56-7890\nQRZ_API_URL=" + url + "\n"),
                              options, stop);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = 0;
    {
      std::lock_guard lock(hold->mutex);
      before = hold->arrived;
    }
    std::stop_source stop;
    std::thread stopper([&] {
      std::unique_lock lock(hold->mutex);
      hold->changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold->arrived > before; });
      stop.request_stop();
    });
    test_support::start_console_recording();
    const UploadOutcome outcome = c.upload(stop.get_token());
    test_support::stop_console_recording();
    {
      std::lock_guard lock(hold->mutex);
      hold->released = hold->arrived;
    }
    hold->changed.notify_all();
    stopper.join();
    EXPECT_EQ(outcome.state, UploadState::unknown) << outcome.detail;
    EXPECT_EQ(outcome.detail, "Request cut: the server is stopping");
  }
}

}  // namespace
}  // namespace kavrel::uploads
