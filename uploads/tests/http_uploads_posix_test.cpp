// eQSL, Club Log and QRZ uploads against a loopback HTTPS endpoint (uploads/tests/https_endpoint.py,
// QRZ's Logbook API among it) with a self-signed certificate: the forms and headers sent, the
// reply handling, the log lines, TLS verification, redirects and oversized or broken replies.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include <boost/regex.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "platform/child_process.h"
#include "text/text.h"
#include "uploads/clublog.h"
#include "uploads/eqsl.h"
#include "uploads/http_client.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/lotw_store.h"
#include "uploads/qrz.h"
#include "uploads/upload_ledger.h"
#include "sqlite/database.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;

// One endpoint process and certificate for the whole suite.
struct Endpoint {
  fs::path dir;
  fs::path cert;
  fs::path capture;
  std::string base;   // https://127.0.0.1:<port>
  std::optional<platform::ChildProcess> process;
};
Endpoint* g_endpoint = nullptr;

const std::string kAdif =
    "<CALL:5>w1aw <QSO_DATE:8>20250131 <TIME_ON:6>140509 <BAND:2>2m <MODE:2>FM "
    "<STATION_CALLSIGN:5>ja1ab <EOR>\n";

class HttpUploads : public test_support::UploadDirs {
 protected:
  static void SetUpTestSuite() {
    auto* e = new Endpoint;
    char pattern[] = "/tmp/kavrel_https_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    e->dir = pattern;
    e->cert = e->dir / "cert.pem";
    e->capture = e->dir / "capture.jsonl";
    std::string key = (e->dir / "key.pem").string();
    auto openssl = platform::ChildProcess::start(
        "openssl",
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out",
         e->cert.string()},
        {});
    ASSERT_TRUE(openssl.wait_for(std::chrono::seconds(60)));
    ASSERT_EQ(openssl.exit_code(), 0);
    fs::path port_file = e->dir / "port";
    e->process.emplace(platform::ChildProcess::start(
        "python3",
        {"python3", std::string(KAVREL_SOURCE_DIR) + "/uploads/tests/https_endpoint.py",
         e->cert.string(), key, port_file.string(), e->capture.string()},
        {}));
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(port_file)) << "endpoint did not start";
    e->base = "https://127.0.0.1:" + test_support::read_text(port_file);
    g_endpoint = e;
  }
  static void TearDownTestSuite() {
    if (!g_endpoint) return;
    g_endpoint->process.reset();   // kills the endpoint
    std::error_code ec;
    fs::remove_all(g_endpoint->dir, ec);
    delete g_endpoint;
    g_endpoint = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(g_endpoint, nullptr);
    test_support::UploadDirs::SetUp();
    https_ = std::make_shared<const HttpsClient>(g_endpoint->cert.string());
    test_support::write_text(g_endpoint->capture, "");
  }

  std::string url(const std::string& path) { return g_endpoint->base + path; }

  // Messages of an upload log, each line checked for its local time stamp.
  std::vector<std::string> log_messages(const std::string& file) {
    static const boost::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (.*))");
    std::vector<std::string> messages;
    std::istringstream in(test_support::read_text(logs_ / file));
    for (std::string l; std::getline(in, l);) {
      boost::smatch m;
      EXPECT_TRUE(boost::regex_match(l, m, line)) << l;
      messages.push_back(m[1].str());
    }
    return messages;
  }

  // The requests the endpoint received: method, path, headers, body.
  struct Request {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(const std::string& name) const {
      for (const auto& [k, v] : headers)
        if (text::lower_ascii(k) == text::lower_ascii(name)) return v;
      return std::nullopt;
    }
  };
  std::vector<Request> captured() {
    // One JSON line per request; parsed with a regex since the shape is fixed.
    std::vector<Request> out;
    std::istringstream in(test_support::read_text(g_endpoint->capture));
    static const boost::regex shape(
        R"re(\{"method": "(\w+)", "path": "([^"]*)", "headers": \[(.*)\], "body": "([^"]*)"\})re");
    static const boost::regex pair(R"re(\["((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)"\])re");
    for (std::string l; std::getline(in, l);) {
      boost::smatch m;
      if (!boost::regex_match(l, m, shape)) continue;
      Request r{m[1].str(), m[2].str(), decode_base64(m[4].str()), {}};
      std::string headers = m[3].str();
      for (boost::sregex_iterator it(headers.begin(), headers.end(), pair), end; it != end; ++it) {
        r.headers.emplace_back((*it)[1].str(), (*it)[2].str());
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  static std::string decode_base64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
      auto pos = alphabet.find(c);
      if (pos == std::string::npos) break;
      value = (value << 6) | static_cast<unsigned>(pos);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((value >> bits) & 0xFF);
      }
    }
    return out;
  }

  // The parts of a multipart body: the header lines of each part and its content.
  struct Part {
    std::vector<std::string> header_lines;
    std::string content;
  };
  static std::vector<Part> parts_of(const Request& r) {
    std::string type = r.header("Content-Type").value_or("");
    auto at = type.find("boundary=");
    EXPECT_EQ(type.rfind("multipart/form-data; ", 0), 0u) << type;
    std::string delimiter = "--" + type.substr(at + 9);
    std::vector<Part> parts;
    std::size_t pos = r.body.find(delimiter);
    while (pos != std::string::npos) {
      std::size_t start = pos + delimiter.size();
      if (r.body.compare(start, 2, "--") == 0) break;
      std::size_t next = r.body.find("\r\n" + delimiter, start);
      std::string chunk = r.body.substr(start + 2, next - start - 2);
      std::size_t blank = chunk.find("\r\n\r\n");
      Part p;
      std::istringstream heads(chunk.substr(0, blank));
      for (std::string h; std::getline(heads, h);) {
        if (!h.empty() && h.back() == '\r') h.pop_back();
        p.header_lines.push_back(h);
      }
      p.content = chunk.substr(blank + 4);
      parts.push_back(std::move(p));
      pos = next == std::string::npos ? next : next + 2;
    }
    return parts;
  }

  // The fields of a URL-encoded form body, names and values decoded.
  static std::vector<std::pair<std::string, std::string>> fields_of(const Request& r) {
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    auto decoded = [](const std::string& text) {
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += text[i] == '+' ? ' ' : text[i];
        }
      }
      return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream in(r.body);
    for (std::string pair; std::getline(in, pair, '&');) {
      const std::size_t equals = pair.find('=');
      fields.emplace_back(decoded(pair.substr(0, equals)), decoded(pair.substr(equals + 1)));
    }
    return fields;
  }
};

// A key of QRZ's form (four groups of four hexadecimal digits) new to the stand-in, whose
// logbooks last as long as it runs.
std::string fresh_qrz_key() {
  std::random_device device;
  char key[24];
  std::snprintf(key, sizeof key, "%04X-%04X-%04X-%04X", device() & 0xffff, device() & 0xffff, device() & 0xffff,
                device() & 0xffff);
  return key;
}

TEST_F(HttpUploads, EqslSendsItsFormAndLogsWarningThenSuccess) {
  auto settings = test_support::settings_from("EQSL_USER_ID=JA1AB\nEQSL_PASSWORD=s3cret!\nEQSL_API_URL=" +
                                      url("/eqsl/ok") + "\n");
  upload_to_eqsl(kAdif, *settings, options());
  EXPECT_EQ(log_messages("eqsl_upload_log.txt"),
            (std::vector<std::string>{"Warning: Y=2025 M=01 D=31 Bad date",
                                      "アップロード成功: JA1AB -> W1AW | 20250131 1405 Band: 2M"}));

  auto requests = captured();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/eqsl/ok");
  EXPECT_FALSE(requests[0].header("User-Agent"));
  auto parts = parts_of(requests[0]);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].header_lines, std::vector<std::string>{"Content-Disposition: form-data; name=\"EQSL_USER\""});
  EXPECT_EQ(parts[0].content, "JA1AB");
  EXPECT_EQ(parts[1].header_lines, std::vector<std::string>{"Content-Disposition: form-data; name=\"EQSL_PSWD\""});
  EXPECT_EQ(parts[1].content, "s3cret!");
  EXPECT_EQ(parts[2].header_lines,
            std::vector<std::string>{"Content-Disposition: form-data; name=\"Filename\"; filename=\"temp.adi\""});
  EXPECT_EQ(parts[2].content, kAdif);
  EXPECT_EQ(test_support::read_text(logs_ / "eqsl_upload_log.txt").find("s3cret!"), std::string::npos);
}

struct ReplyCase {
  const char* name;
  std::string path;        // appended to the endpoint's address; "-" for an empty URL
  bool trusted;
  std::vector<std::string> expected;   // log messages; "{URL}" is the request's URL
  const char* prefix_only = nullptr;   // when set, the single message must start with this
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


class EqslReplies : public HttpUploads, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(EqslReplies, LogsWhatTheReplySays) {
  const ReplyCase& c = GetParam();
  if (!c.trusted) https_ = std::make_shared<const HttpsClient>();  // the system's certificates
  std::string target = c.path == "-" ? "" : url(c.path);
  auto settings = test_support::settings_from("EQSL_PASSWORD=pw\nEQSL_API_URL=" + target + "\n");
  upload_to_eqsl(kAdif, *settings, options());
  auto messages = log_messages("eqsl_upload_log.txt");
  if (c.prefix_only) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(c.prefix_only, 0), 0u) << messages[0];
    return;
  }
  std::vector<std::string> expected = c.expected;
  for (auto& e : expected) {
    if (auto at = e.find("{URL}"); at != std::string::npos) e.replace(at, 5, target);
  }
  EXPECT_EQ(messages, expected);
}

const std::string kNoInfo = "eQSLアップロード後にQSO情報が抽出できませんでした。";
const std::string kSuccess = "アップロード成功: JA1AB -> W1AW | 20250131 1405 Band: 2M";

INSTANTIATE_TEST_SUITE_P(
    Table, EqslReplies,
    ::testing::Values(
        ReplyCase{"status_500", "/status/500", true,
                  {"eQSLアップロード中にエラー: 500 Server Error: Internal Server Error for url: {URL}"}},
        ReplyCase{"not_found", "/nowhere", true,
                  {"eQSLアップロード中にエラー: 404 Client Error: Not Found for url: {URL}"}},
        ReplyCase{"three_digit_time", "/eqsl/notime", true, {kNoInfo}},
        ReplyCase{"warning_ends_its_line", "/eqsl/warn_empty", true, {kNoInfo}},
        ReplyCase{"invalid_utf8", "/eqsl/badutf8", true, {kSuccess}},
        ReplyCase{"latin1_charset", "/eqsl/latin1", true, {kSuccess}},
        ReplyCase{"redirect_followed", "/redirect", true, {"Warning: Y=2025 M=01 D=31 Bad date", kSuccess}},
        ReplyCase{"five_megabytes", "/big", true, {kNoInfo}},
        ReplyCase{"redirect_loop", "/loop", true, {}, "eQSLアップロード中にエラー: Number of redirects hit maximum amount"},
        ReplyCase{"untrusted_certificate", "/eqsl/ok", false, {}, "eQSLアップロード中にエラー: SSL peer certificate"},
        ReplyCase{"empty_url", "-", true, {}, "eQSLアップロード中にエラー: URL using bad/illegal format or missing URL"}),
    [](const auto& info) { return std::string(info.param.name); });

// Redirects: only https on the same host; a 307 or 308 posts the form (and its password) again.
TEST_F(HttpUploads, RedirectsStayOnTheSameHostOverHttps) {
  struct Case {
    std::string path;
    std::vector<std::string> messages;        // log lines
    std::vector<std::string> requests;        // method and path of each request received
  } cases[] = {
      {"/redirect", {"Warning: Y=2025 M=01 D=31 Bad date", kSuccess}, {"POST /redirect", "GET /eqsl/ok"}},
      {"/redirect307", {"Warning: Y=2025 M=01 D=31 Bad date", kSuccess},
       {"POST /redirect307", "POST /eqsl/ok"}},
      {"/redirect308", {"Warning: Y=2025 M=01 D=31 Bad date", kSuccess},
       {"POST /redirect308", "POST /eqsl/ok"}},
      {"/redirect307_other_host",
       {"eQSLアップロード中にエラー: Redirect refused: the form is not sent to another host (localhost)"},
       {"POST /redirect307_other_host"}},
      {"/redirect_http",
       {"eQSLアップロード中にエラー: Redirect refused: only https is followed (http://127.0.0.1)"},
       {"POST /redirect_http"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    reopen_upload_logs();
    std::error_code ec;
    fs::remove(logs_ / "eqsl_upload_log.txt", ec);
    test_support::write_text(g_endpoint->capture, "");
    auto settings = test_support::settings_from("EQSL_PASSWORD=pw-77\nEQSL_API_URL=" + url(c.path) + "\n");
    upload_to_eqsl(kAdif, *settings, options());
    EXPECT_EQ(log_messages("eqsl_upload_log.txt"), c.messages);
    std::vector<std::string> requests;
    for (const Request& r : captured()) {
      requests.push_back(r.method + " " + r.path);
      if (r.method == "POST") {
        EXPECT_NE(r.body.find("pw-77"), std::string::npos) << r.path;
      }
    }
    EXPECT_EQ(requests, c.requests);
  }
}

TEST_F(HttpUploads, EqslLogFileAppendsAfterEarlierLines) {
  fs::create_directories(logs_);
  test_support::write_text(logs_ / "eqsl_upload_log.txt", "2024-01-01 00:00:00,000 - earlier\n");
  auto settings = test_support::settings_from("EQSL_API_URL=" + url("/eqsl/notime") + "\n");
  upload_to_eqsl(kAdif, *settings, options());
  upload_to_eqsl(kAdif, *settings, options());
  EXPECT_EQ(log_messages("eqsl_upload_log.txt"),
            (std::vector<std::string>{"earlier", kNoInfo, kNoInfo}));
}

TEST_F(HttpUploads, EqslUnreadableSettingEscapes) {
  auto settings = test_support::settings_from("EQSL_PASSWORD=50%\nEQSL_API_URL=" + url("/eqsl/ok") + "\n");
  EXPECT_THROW(upload_to_eqsl(kAdif, *settings, options()), formats::InterpolationError);
  EXPECT_TRUE(captured().empty());
}

TEST_F(HttpUploads, ClublogSendsItsFormShowsRequestAndLogsSuccess) {
  auto settings = test_support::settings_from(
      "CLUBLOG_EMAIL=op@example.org\nclublog_call=JA1AB\nCLUBLOG_PASSWORD=pw-secret\n"
      "CLUBLOG_API_KEY=api-secret\nCLUBLOG_API_URL=" + url("/clublog/ok") + "\n");
  test_support::start_console_recording();
  upload_to_clublog(kAdif, *settings, options());
  std::string out = test_support::stop_console_recording();
  // The DXCC lookup of the success line may print its own lines after these.
  const std::string shown = "DEBUG email = op@example.org\nDEBUG callsign = JA1AB\nDEBUG URL = " +
                            url("/clublog/ok") + "\n\x1b[91mDEBUG ADIF CONTENT =\n " + kAdif +
                            " \x1b[0m\nSTATUS = 200\nBODY = OK\n";
  EXPECT_EQ(out.substr(0, shown.size()), shown);
  EXPECT_EQ(log_messages("clublog_upload_log.txt"),
            (std::vector<std::string>{"HTTP STATUS = 200",
                                      "アップロード成功: JA1AB -> W1AW | 20250131 1405 Band: 2M"}));

  auto requests = captured();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0");
  auto parts = parts_of(requests[0]);
  ASSERT_EQ(parts.size(), 5u);
  const char* names[] = {"email", "callsign", "password", "api"};
  const char* values[] = {"op@example.org", "JA1AB", "pw-secret", "api-secret"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i].header_lines,
              std::vector<std::string>{std::string("Content-Disposition: form-data; name=\"") + names[i] + "\""});
    EXPECT_EQ(parts[i].content, values[i]);
  }
  EXPECT_EQ(parts[4].header_lines,
            std::vector<std::string>{"Content-Disposition: form-data; name=\"file\"; filename=\"upload.adi\""});
  EXPECT_EQ(parts[4].content, kAdif);
  for (const char* secret : {"pw-secret", "api-secret"}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(test_support::read_text(logs_ / "clublog_upload_log.txt").find(secret), std::string::npos);
  }
}

TEST_F(HttpUploads, ClublogRefusalLogsOnlyTheStatus) {
  auto settings = test_support::settings_from("CLUBLOG_API_URL=" + url("/clublog/403") + "\n");
  test_support::start_console_recording();
  upload_to_clublog(kAdif, *settings, options());
  std::string out = test_support::stop_console_recording();
  EXPECT_NE(out.find("DEBUG email = None\nDEBUG callsign = None\n"), std::string::npos) << out;
  EXPECT_NE(out.find("STATUS = 403\nBODY = Invalid callsign or password\n"), std::string::npos) << out;
  EXPECT_EQ(log_messages("clublog_upload_log.txt"), std::vector<std::string>{"HTTP STATUS = 403"});
  auto parts = parts_of(captured().at(0));
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].content, "");
}

TEST_F(HttpUploads, ClublogFailuresAreLoggedNotRaised) {
  struct Case {
    std::string settings;
    std::string prefix;
  } cases[] = {
      {"CLUBLOG_EMAIL=\nCLUBLOG_API_URL=\n", "Clublogアップロード中にエラー: URL using bad/illegal format"},
      {"CLUBLOG_API_KEY=100%\nCLUBLOG_API_URL=" + url("/clublog/ok") + "\n", "Clublog処理中に一般エラー: "},
  };
  for (const Case& c : cases) {
    reopen_upload_logs();
    std::error_code ec;
    fs::remove(logs_ / "clublog_upload_log.txt", ec);
    auto settings = test_support::settings_from(c.settings);
    test_support::start_console_recording();
    EXPECT_NO_THROW(upload_to_clublog(kAdif, *settings, options()));
    std::string out = test_support::stop_console_recording();
    auto messages = log_messages("clublog_upload_log.txt");
    ASSERT_EQ(messages.size(), 1u) << c.settings;
    EXPECT_EQ(messages[0].rfind(c.prefix, 0), 0u) << messages[0];
    EXPECT_EQ(out.find("STATUS ="), std::string::npos);
  }
  EXPECT_TRUE(captured().empty());
}

TEST_F(HttpUploads, ClublogBigReplyIsShownCut) {
  auto settings = test_support::settings_from("CLUBLOG_API_URL=" + url("/big") + "\n");
  test_support::start_console_recording();
  upload_to_clublog("<CALL:4>W1AW <EOR>\n<CALL:5>JA1AB <BAND:4>70CM <EOR>\n", *settings, options());
  std::string out = test_support::stop_console_recording();
  EXPECT_NE(out.find(" [4194304 more bytes not shown]\n"), std::string::npos);
  EXPECT_LT(out.size(), MAX_KEPT_BODY + 4096);
  EXPECT_EQ(log_messages("clublog_upload_log.txt"),
            (std::vector<std::string>{"HTTP STATUS = 200", "アップロード成功:  -> JA1AB |   Band: 70CM"}));
}

// An endpoint that echoes the form: the secrets reach neither the console nor a log file.
TEST_F(HttpUploads, EchoedSecretsAreRedactedOnConsoleAndInLogs) {
  auto settings = test_support::echo_settings(url("/echo"));
  std::string console;
  {
    test_support::ConsoleRecording recording;
    upload_to_eqsl(kAdif, *settings, options());
    upload_to_clublog(kAdif, *settings, options());
    console = recording.out() + recording.err();
  }

  std::string sent;
  for (const auto& r : captured()) sent += r.body;
  const std::string eqsl_log = test_support::read_text(logs_ / "eqsl_upload_log.txt");
  const std::string clublog_log = test_support::read_text(logs_ / "clublog_upload_log.txt");
  test_support::expect_echoed_secrets_hidden(sent, {console, eqsl_log, clublog_log});
  EXPECT_NE(eqsl_log.find("Warning: "), std::string::npos);
  EXPECT_NE(eqsl_log.find("[REDACTED]"), std::string::npos) << eqsl_log;
  EXPECT_NE(console.find("BODY = Warning: "), std::string::npos) << console;
  EXPECT_NE(console.find("[REDACTED]"), std::string::npos);
}

// QRZ's Logbook API: the record posted as ACTION=INSERT with the key, each answer read; the key
// reaches the service and nothing shown. A failure is one console line as well.
TEST_F(HttpUploads, QrzInsertsTheRecordAndReadsEachAnswer) {
  const std::string key = fresh_qrz_key();
  const std::string label = "W1AW 20250131 1405 2M";
  struct Case {
    const char* name;
    std::string key, path;
    bool trusted;
    UploadState state;
    std::string detail;  // the start of the outcome
  } cases[] = {
      {"ok", key, "/qrz/api", true, UploadState::sent, "HTTP 200: QRZ took the QSO (LOGID 1308"},
      {"duplicate", key, "/qrz/api", true, UploadState::sent,
       "HTTP 200: QRZ already holds the QSO (Unable to add QSO to database: duplicate)"},
      {"wrong_key", "ab12-no-such-key", "/qrz/api", true, UploadState::failed,
       "HTTP 200: QRZ refused the API key: check QRZ_API_KEY (the key of this logbook at logbook.qrz.com; the "
       "Logbook API may need a QRZ Logbook subscription)"},
      {"server_error", key, "/qrz/500", true, UploadState::failed,
       "HTTP 500: <html><body>Internal Server Error</body></html>"},
      {"redirect_other_host", key, "/qrz/redirect_other_host", true, UploadState::failed,
       "Redirect refused: the form is not sent to another host (localhost)"},
      {"untrusted_certificate", key, "/qrz/api", false, UploadState::failed, "SSL peer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen_upload_logs();
    std::error_code ec;
    fs::remove(logs_ / "qrz_upload_log.txt", ec);
    test_support::write_text(g_endpoint->capture, "");
    https_ = c.trusted ? std::make_shared<const HttpsClient>(g_endpoint->cert.string())
                       : std::make_shared<const HttpsClient>();  // the system's certificates
    auto settings = test_support::settings_from("QRZ_API_KEY = " + c.key + "\nQRZ_API_URL = " + url(c.path) + "\n");
    test_support::ConsoleRecording console;
    const UploadOutcome outcome = upload_to_qrz(kAdif, *settings, options());
    const std::string shown = console.out() + console.err();
    EXPECT_EQ(state_name(outcome.state), std::string(state_name(c.state)));
    EXPECT_EQ(outcome.detail.rfind(c.detail, 0), 0u) << outcome.detail;
    EXPECT_EQ(log_messages("qrz_upload_log.txt"),
              std::vector<std::string>{label + ": " + state_name(c.state) + ": " + outcome.detail});
    EXPECT_EQ(shown, c.state == UploadState::failed ? "[QRZ] " + label + " not uploaded: " + outcome.detail + "\n" : "");
    const std::vector<Request> requests = captured();
    ASSERT_EQ(requests.size(), c.trusted ? 1u : 0u);
    if (c.trusted) {
      EXPECT_EQ(requests[0].method, "POST");
      EXPECT_EQ(requests[0].path, c.path);
      EXPECT_EQ(requests[0].header("User-Agent"), "Kavrel");
      EXPECT_EQ(fields_of(requests[0]), (std::vector<std::pair<std::string, std::string>>{
                                            {"KEY", c.key}, {"ACTION", "INSERT"}, {"ADIF", text::trim(kAdif)}}));
    }
    for (const std::string& text : {outcome.detail, shown, test_support::read_text(logs_ / "qrz_upload_log.txt")}) {
      EXPECT_EQ(text.find(c.key), std::string::npos) << text;
    }
  }
}

// An endpoint that echoes the form shows the key percent-encoded: that form is hidden too, on the
// console, in the log and in the outcome. No key: nothing is posted and no log is made.
TEST_F(HttpUploads, QrzKeyIsHiddenAsWrittenAndEncodedAndNoKeyPostsNothing) {
  const std::string key = "Qz-Key/77+1&x";
  const std::string encoded = "Qz-Key%2F77%2B1%26x";
  auto settings = test_support::settings_from("QRZ_API_KEY = " + key + "\nQRZ_API_URL = " + url("/echo") + "\n");
  test_support::ConsoleRecording console;
  const UploadOutcome outcome = upload_to_qrz(kAdif, *settings, options());
  const std::string shown = console.out() + console.err();
  const std::string log = test_support::read_text(logs_ / "qrz_upload_log.txt");
  EXPECT_EQ(outcome.state, UploadState::failed);
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_NE(captured()[0].body.find(encoded), std::string::npos);  // the endpoint did get it
  for (const std::string& text : {outcome.detail, shown, log}) {
    EXPECT_NE(text.find("KEY=[REDACTED]&ACTION=INSERT"), std::string::npos) << text;
    for (const std::string& form : {key, encoded, text::upper_ascii(key), text::upper_ascii(encoded)}) {
      EXPECT_EQ(text.find(form), std::string::npos) << text;
    }
  }

  test_support::write_text(g_endpoint->capture, "");
  fs::remove(logs_ / "qrz_upload_log.txt");
  reopen_upload_logs();
  for (const char* off : {"QRZ_API_KEY =\n", "QRZ_API_KEY = AB12-CD34-EF56-7890\nQRZ_API_URL =\n"}) {
    SCOPED_TRACE(off);
    const UploadOutcome skipped = upload_to_qrz(kAdif, *test_support::settings_from(off), options());
    EXPECT_EQ(skipped.state, UploadState::skipped);
  }
  EXPECT_TRUE(captured().empty());
  EXPECT_FALSE(fs::exists(logs_ / "qrz_upload_log.txt"));
}

// The LoTW report query over TLS: https only, redirects only to the same host, the time limit
// of a body that stalls, the certificate check; a failure stores nothing.
TEST_F(HttpUploads, LotwSyncOverHttps) {
  const fs::path db = root_ / "Sat_logbook.db";
  logbook::init_logbook_db(db);
  init_upload_ledger(db);
  init_lotw_store(db);
  auto writer = std::make_shared<logbook::LogbookWriter>(db);
  struct Case {
    std::string url;
    bool trusted;
    LotwSyncResult result;
    std::string line;  // the start of the console's last line
  } cases[] = {
      {url("/lotw/report"), true, LotwSyncResult::stored, "[LOTW] Confirmations: 2 record(s) received"},
      {url("/lotw/redirect_same_host"), true, LotwSyncResult::stored, "[LOTW] Confirmations: 2 record(s) received"},
      {url("/lotw/cut"), true, LotwSyncResult::cut,
       "[LOTW] Confirmations: LoTW's reply was cut short (no <APP_LoTW_EOF> at its end): nothing stored, the next sync asks again"},
      {url("/lotw/stall"), true, LotwSyncResult::failed,
       "[LOTW] Confirmations: sync failed, nothing stored: Timeout was reached"},
      {url("/lotw/redirect_other_host"), true, LotwSyncResult::failed,
       "[LOTW] Confirmations: sync failed, nothing stored: Redirect refused: the request is not sent to another host (localhost)"},
      {"http://example.org/lotwreport.adi", true, LotwSyncResult::failed,
       "[LOTW] Confirmations: sync failed, nothing stored: Only https URLs are used (http)"},
      {url("/lotw/report"), false, LotwSyncResult::failed, "[LOTW] Confirmations: sync failed, nothing stored: SSL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LotwSyncOptions options;
    options.account.username = "JA1AB";
    options.account.password = "lotw-Pw-5521";
    options.account.report_url = c.url;
    options.writer = writer;
    options.timeout = std::chrono::seconds(2);
    if (c.trusted) options.https = std::make_shared<const HttpsClient>(g_endpoint->cert.string());
    test_support::ConsoleRecording console;
    EXPECT_EQ(run_lotw_sync(options), c.result);
    const std::string out = console.out();
    EXPECT_TRUE(out.rfind(c.line, 0) == 0 || out.find("\n" + c.line) != std::string::npos) << out;
    EXPECT_EQ(out.find("lotw-Pw-5521"), std::string::npos) << out;
  }
  // Only the two that got the report stored it, the same record both times.
  sqlite::Database check(db);
  sqlite::Statement rows(check, "SELECT count(*) FROM lotw_qso");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int64(0), 1);
}

// A GET into a file: the body is written there, never kept in memory, and the cap holds.
TEST_F(HttpUploads, GetIntoAFileKeepsTheBodyCap) {
  const HttpsClient client(g_endpoint->cert.string());
  GetOptions get;
  get.body_file = root_ / "reply.part";
  const GetReply reply = client.get(url("/big"), get);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.body_size, 5u << 20);
  EXPECT_EQ(fs::file_size(get.body_file), 5u << 20);
  get.max_body = 1u << 20;
  try {
    client.get(url("/big"), get);
    ADD_FAILURE() << "a body over the cap was taken";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "The reply is longer than 1048576 bytes");
  }
  EXPECT_LE(fs::file_size(get.body_file), 1u << 20);
}

// HTTPS_CA_FILE is trusted besides the store, not instead of it: the endpoint's certificate
// verifies as the store (the client's CA file, or the system's, which lacks it) or as the extra
// CA file, and a peer that neither verifies is refused naming both failures. Posts and GETs alike.
TEST_F(HttpUploads, ExtraCaFileIsTrustedBesidesTheStore) {
  const fs::path other = root_ / "other_ca.pem";
  auto openssl = platform::ChildProcess::start(
      "openssl",
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Other CA",
       "-keyout", (root_ / "other_key.pem").string(), "-out", other.string()},
      {});
  ASSERT_TRUE(openssl.wait_for(std::chrono::seconds(60)));
  ASSERT_EQ(openssl.exit_code(), 0);
  const std::string endpoint = g_endpoint->cert.string();
  struct Case {
    std::string name, store, extra;
    bool trusted;
  } cases[] = {
      {"store only", endpoint, "", true},
      {"store, extra unused", endpoint, other.string(), true},
      {"extra beside another store", other.string(), endpoint, true},
      {"extra beside the system's store", "", endpoint, true},
      {"neither", other.string(), other.string(), false},
      {"system's store without extra", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpsClient client(c.store, c.extra);
    for (bool post : {true, false}) {
      try {
        const long status = post ? client.post_form(url("/clublog/ok"), {{"api", "k"}}, "", true).status
                                 : client.get(url("/lotw/report"), {}).status;
        EXPECT_TRUE(c.trusted) << "a peer neither trusts was taken";
        EXPECT_EQ(status, 200);
      } catch (const HttpError& e) {
        EXPECT_FALSE(c.trusted) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("; with HTTPS_CA_FILE: ") != std::string::npos, !c.extra.empty()) << e.what();
      }
    }
  }
}

TEST(ClublogRecord, LastRecordBeforeTheFinalEor) {
  EXPECT_EQ(last_adif_record("<CALL:4>W1AW <EOR>\n<CALL:5>JA1AB\n<BAND:2>2m <EOR>\n"),
            "<CALL:5>JA1AB <BAND:2>2m");
  EXPECT_EQ(last_adif_record("  <CALL:4>W1AW\n<BAND:2>2m  "), "<CALL:4>W1AW <BAND:2>2m");
  EXPECT_EQ(last_adif_record("<CALL:4>W1AW <eor>"), "<CALL:4>W1AW <eor>");
}

}  // namespace
}  // namespace kavrel::uploads
