// End-to-end, the real server on port 5000: what a web page or a rebound name can make it do.
// Requests under a foreign Host and requests from another origin are refused before any route
// runs, and nothing reaches the logbook; the server's own names and addresses, same-origin
// requests and HTTP/1.0 requests without a Host are served; the page goes out with its headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

// The second allowed name is in mixed case and is later asked for as RADIO.LAN, so the tests also
// hold the server to matching names regardless of case.
const char* const SETTINGS = "[Logging]\nSTATION_CALLSIGN = Q0TST\nALLOWED_HOSTS = logbook.example, Radio.Lan\n";

// The same body goes into refused and accepted posts. Its 200 under the page's own origin shows
// that the refusals come from the header fields and not from the QSO.
const std::string MANUAL_QSO = R"({"timeBasis": "UTC", "call": "Q1EVL", "satellite": "SO-50", "mode": "FM", )"
                               R"("tx": "145.85", "rx": "436.795"})";

// Builds the raw text so that a test controls each header, Host included. `fields` holds whole
// header lines, each with its own CRLF; the blank line that ends the head is added here. "Host:
// a\r\n" for GET /health gives "GET /health HTTP/1.1\r\nHost: a\r\n\r\n".
std::string request(const std::string& method, const std::string& path, const std::string& fields,
                    const std::string& body = "") {
  std::string raw = method + " " + path + " HTTP/1.1\r\n" + fields;
  // Counted in bytes from the body itself, so the server knows where a POST body ends; a body
  // passed with another method would go out without a length.
  if (method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return raw + "\r\n" + body;
}

// Counts the monthly logs directly in `dir`, without subdirectories. An accepted QSO creates one,
// so 0 means that no QSO got as far as its ADIF write.
std::size_t adif_files(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.path().extension() == ".adi";
  return n;
}

// GoogleTest makes a new fixture object for each test, so each starts its own server and counts
// its files from a fresh start.
class LanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent to a
    // server that did not come up.
    ASSERT_TRUE(server_.wait_until_serving()) << server_.out() << server_.err();
  }
  ServerProcess server_{std::string(SETTINGS)};
};

// The last row's Origin agrees with its Host, as a browser sends it after a name was rebound. A
// comparison of the two would let it pass; only the check of the Host name itself refuses it.
TEST_F(LanServer, AForeignHostGets421AndNothingRuns) {
  struct Row {
    std::string raw;
    std::string host;
  } rows[] = {
      {request("GET", "/health", "Host: evil.example\r\n"), "evil.example"},
      {request("GET", "/satuploads", "Host: rebind.test:5000\r\n"), "rebind.test:5000"},
      {request("POST", "/satlog", "Host: evil.example:5000\r\nContent-Type: application/json\r\n",
               R"({"call": "Q1EVL", "mode": "FM", "satellite": "SO-50", "uplinkHz": 1, "downlinkHz": 2})"),
       "evil.example:5000"},
      {request("POST", "/satlogmanual",
               "Host: rebind.test:5000\r\nOrigin: http://rebind.test:5000\r\nContent-Type: application/json\r\n",
               MANUAL_QSO),
       "rebind.test:5000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    const HttpResult r = http_exchange(row.raw);
    // rfind from position 0 matches only at the start of the head. The reply's status line says
    // HTTP/1.0 although the request said HTTP/1.1.
    EXPECT_EQ(r.head.rfind("HTTP/1.0 421 Misdirected Request\r\n", 0), 0u) << r.raw;
    EXPECT_EQ(r.body, R"({"status": "error", "message": "Host not allowed"})");
  }
  EXPECT_EQ(adif_files(server_.log_dir()), 0u);
  EXPECT_EQ(server_.interrupt(), 0);
  // Read after the server has ended, so no line is still to come when the absence of "[SAT LOG]"
  // is checked.
  const std::string out = server_.out();
  for (const Row& row : rows) {
    EXPECT_NE(out.find("[KAVREL HTTP] Host not allowed (Host: " + row.host + ")\n"), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("[SAT LOG]"), std::string::npos) << out;
  EXPECT_NE(out.find("[KAVREL HTTP] \"GET /health HTTP/1.1\" 421 -\n"), std::string::npos) << out;
}

TEST_F(LanServer, TheServersOwnNamesAndAddressesAreServed) {
  const std::string own = platform::host_name();
  for (const std::string& fields :
       {std::string("Host: 127.0.0.1\r\n"), std::string("Host: 127.0.0.1:5000\r\n"),
        std::string("Host: localhost:5000\r\n"), std::string("Host: [::1]:5000\r\n"),
        std::string("Host: 192.168.1.20:5000\r\n"), std::string("Host: logbook.example:5000\r\n"),
        std::string("Host: RADIO.LAN\r\n"), "Host: " + own + ":5000\r\n", std::string()}) {
    SCOPED_TRACE(fields);
    EXPECT_EQ(http_exchange(request("GET", "/health", fields)).status, 200);
  }
  // An HTTP/1.0 controller may send no Host at all.
  const std::string body = R"({"call": "Q1OLD", "mode": "FM", "satellite": "SO-50", "uplinkHz": 1, "downlinkHz": 2})";
  // Written out by hand because request() always puts HTTP/1.1 in the request line.
  const HttpResult old = http_exchange("POST /satlog HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(old.status, 200) << old.raw;
  EXPECT_EQ(server_.interrupt(), 0);
}

TEST_F(LanServer, APageOfAnotherOriginGets403AndNothingIsStored) {
  struct Row {
    std::string fields;
    std::string shown;
  } rows[] = {
      // What a no-cors fetch or a text/plain form of another site sends.
      {"Host: 127.0.0.1:5000\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n",
       "Origin: http://evil.example"},
      {"Host: 127.0.0.1:5000\r\nOrigin: http://127.0.0.2:8080\r\nContent-Type: text/plain;charset=UTF-8\r\n",
       "Origin: http://127.0.0.2:8080"},
      {"Host: 127.0.0.1:5000\r\nOrigin: null\r\nContent-Type: text/plain\r\n", "Origin: null"},
      {"Host: 127.0.0.1:5000\r\nSec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\n",
       "Sec-Fetch-Site: cross-site"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    const HttpResult r = http_exchange(request("POST", "/satlogmanual", row.fields, MANUAL_QSO));
    EXPECT_EQ(r.head.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << r.raw;
    EXPECT_EQ(r.body, R"({"status": "error", "message": "Cross-site request refused"})");
  }
  // Reading is refused as well.
  EXPECT_EQ(http_exchange(request("GET", "/satuploads", "Host: 127.0.0.1:5000\r\nOrigin: http://evil.example\r\n"))
                .status,
            403);
  // Has to come before the accepted post below, which raises the count to 1.
  EXPECT_EQ(adif_files(server_.log_dir()), 0u);

  // The logbook page's own requests carry its origin and are served.
  const HttpResult own = http_exchange(request(
      "POST", "/satlogmanual",
      "Host: 127.0.0.1:5000\r\nOrigin: http://127.0.0.1:5000\r\nSec-Fetch-Site: same-origin\r\n"
      "Content-Type: application/json\r\n",
      MANUAL_QSO));
  EXPECT_EQ(own.status, 200) << own.raw;
  EXPECT_EQ(adif_files(server_.log_dir()), 1u);

  EXPECT_EQ(server_.interrupt(), 0);
  const std::string out = server_.out();
  for (const Row& row : rows) {
    EXPECT_NE(out.find("[KAVREL HTTP] Cross-site request refused (" + row.shown + ")\n"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("[KAVREL HTTP] \"POST /satlogmanual HTTP/1.1\" 403 -\n"), std::string::npos) << out;
}

TEST_F(LanServer, TheLogbookPageGoesOutWithItsSecurityHeaders) {
  const HttpResult page = http_exchange(request("GET", "/", "Host: 127.0.0.1:5000\r\n"));
  ASSERT_EQ(page.status, 200) << page.raw;
  // The patterns below end in CRLF; the added one lets a field that stands last in the head match
  // too.
  const std::string head = page.head + "\r\n";
  // A leading CRLF ties a pattern to the start of a header line. "frame-ancestors" has none
  // because it closes the policy line begun by the first pattern; the directives between the two
  // are not checked.
  for (const char* field :
       {"\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; ", "frame-ancestors 'none'\r\n",
        "\r\nX-Frame-Options: DENY\r\n", "\r\nX-Content-Type-Options: nosniff\r\n",
        "\r\nReferrer-Policy: no-referrer\r\n", "\r\nContent-Type: text/html; charset=utf-8\r\n"}) {
    EXPECT_NE(head.find(field), std::string::npos) << field << "\n" << head;
  }
  // Under script-src 'self' a browser does not run inline script, so the page has to load its code
  // from a path of its own.
  EXPECT_NE(page.body.find(R"(<script src="/logbook.js"></script>)"), std::string::npos);

  const HttpResult script = http_exchange(request("GET", "/logbook.js", "Host: 127.0.0.1:5000\r\n"));
  EXPECT_EQ(script.status, 200);
  // With nosniff a browser refuses a script whose type is not a JavaScript one, so both fields
  // have to be right for the page to work.
  EXPECT_NE(script.head.find("\r\nContent-Type: application/javascript; charset=utf-8"), std::string::npos)
      << script.head;
  EXPECT_NE(script.head.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos) << script.head;
  EXPECT_EQ(server_.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
