// End-to-end: the real Kavrel_Log_Server binary in a temporary directory, on port 5000.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support/environment.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "test_support/udp_probe.h"

namespace kavrel::test_support {
namespace {

// The two values return in each written record as STATION_CALLSIGN and MY_GRIDSQUARE, which the
// log comparison below relies on.
const char* const SETTINGS = "[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\n";

// system_clock counts in UTC, so the name carries the UTC month, not the local one. May 2024 gives
// SAT_real_time_log_2024_05.adi.
std::string current_month_log_name() {
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char buf[64];
  std::snprintf(buf, sizeof buf, "SAT_real_time_log_%04d_%02u.adi", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()));
  return buf;
}

// Gives each test a server process of its own with its own directory, so a log file found there
// was written by that test. The ports are fixed, so these tests cannot run side by side on one
// machine.
class RunningServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    // Starting the process does not mean that it answers yet, so requests have to wait for this.
    // On failure the server's own output is printed and GoogleTest skips the test body.
    ASSERT_TRUE(server_.wait_until_serving()) << server_.out() << server_.err();
  }
  ServerProcess server_{std::string(SETTINGS)};
};

// The station controller finds the server by a probe on UDP 50001; the reply names port 5000.
TEST_F(RunningServer, AnswersTheDiscoveryProbe) {
  // The reply repeats this text, which lets the sender tell the answer to its own probe from
  // others.
  const std::string nonce = "0123456789abcdef";
  const auto reply = test_support::udp_exchange("KAVREL_LOG_DISCOVER_V1 " + nonce, 50001);
  ASSERT_TRUE(reply) << server_.out();
  EXPECT_EQ(*reply, "KAVREL_LOG_SERVER_V1 " + nonce + " 5000");
  // An unknown protocol version gets silence, not an error. The wait is cut to 300 ms because the
  // test has to sit it out in full.
  EXPECT_FALSE(test_support::udp_exchange("KAVREL_LOG_DISCOVER_V2 " + nonce, 50001,
                                          std::chrono::milliseconds(300)));
}

TEST_F(RunningServer, HealthSatlogAndCleanStop) {
  HttpResult health = http_get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status": "ok", "service": "Kavrel Log Server"})");
  EXPECT_EQ(health.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(health.raw.find("Content-Length: " + std::to_string(health.body.size()) + "\r\n\r\n"), std::string::npos);

  HttpResult posted = http_post("/satlog", R"({"call": " q1abc ", "mode": "FM", "satellite": "iss", )"
                                           R"("uplinkHz": 145990000, "downlinkHz": "437800000"})");
  ASSERT_EQ(posted.status, 200) << posted.raw << server_.out();
  const std::filesystem::path log = server_.log_dir() / current_month_log_name();
  EXPECT_EQ(posted.body, R"({"status": "ok", "file": ")" + json_path_text(log) + R"(", "myGrid": "PM95", )"
                         R"("new": {"call": true, "onSatellite": true, "dxcc": false}})");

  std::string content = read_file(log);
  ASSERT_GE(content.size(), 60u);
  // <CALL:5>Q1ABC <QSO_DATE:8>YYYYMMDD <TIME_ON:6>HHMMSS <MODE:2>FM ...
  EXPECT_EQ(content.rfind("<CALL:5>Q1ABC <QSO_DATE:8>", 0), 0u) << content;
  std::string tail = content.substr(content.find(" <MODE:"));
  EXPECT_EQ(tail, platform::native_line_ends(
                      " <MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m <FREQ:7>145.990 <FREQ_RX:7>437.800"
                      " <STATION_CALLSIGN:5>Q0TST <MY_GRIDSQUARE:4>PM95 <PROP_MODE:3>SAT <SAT_NAME:5>ARISS <EOR>\n"));

  EXPECT_EQ(server_.interrupt(), 0);
  std::string out = server_.out();
  EXPECT_NE(out.find("CALL      =  q1abc \n"), std::string::npos) << out;
  EXPECT_NE(out.find("UPLINK    = 145990000 Hz\n"), std::string::npos);
  EXPECT_NE(out.find("[KAVREL HTTP] \"POST /satlog HTTP/1.1\" 200 -\n"), std::string::npos);
  // Request lines may come between the start lines: the port answers before they are printed.
  const std::string start_lines = server_.out_without_requests();
  EXPECT_NE(start_lines.find("[KAVREL LOG] HTTP server started\n[KAVREL LOG] URL: http://"), std::string::npos)
      << out;
  EXPECT_NE(start_lines.find(":5000/health\n[KAVREL LOG] Press Ctrl+C to stop.\n"), std::string::npos) << out;
  // The upload worker may still print between the two stop lines; the rest is in order.
  const auto stopping = out.find("\n\n[KAVREL LOG] Stopping...\n");
  ASSERT_NE(stopping, std::string::npos) << out;
  EXPECT_NE(out.find("[KAVREL LOG] Stopped.\n", stopping), std::string::npos) << out;
  EXPECT_NE(http_get("/health").status, 200);  // the port is closed afterwards
}

TEST_F(RunningServer, MalformedRequestsGetTheirErrorsAndWriteNothing) {
  // The requests are written out byte by byte, because a normal client would not send such
  // headers. Just a part of the reply body is compared, as some messages have further text around
  // it.
  struct Case {
    std::string raw;
    int status;
    std::string body_part;
  } cases[] = {
      {"POST /satlog HTTP/1.1\r\n\r\n", 400, "Empty request body"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400, "Empty request body"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "Empty request body"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", 400, "Empty request body"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: abc\r\n\r\n{}", 400, "invalid literal"},
      {"POST /satlog HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400, "Empty request body"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]", 400, "Expected a JSON object"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 3\r\n\r\n{x}", 400, "\"status\": \"error\""},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 400, "Missing field: call"},
      {"POST /nowhere HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 404, R"({"status": "error", "message": "Not found"})"},
      {"GET /health/ HTTP/1.1\r\n\r\n", 404, "Not found"},
      {"GET /health?x=1 HTTP/1.1\r\n\r\n", 404, "Not found"},
      {"PUT /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 501, "Unsupported method"},
  };
  // The table covers several rules. A length of 16385 is refused although no body follows, so the
  // header alone decides. A chunked body is not decoded and counts as empty. Paths must match
  // exactly, so a trailing slash or a query gives 404, and an unknown path gives 404 even with a
  // length of 100000.
  for (const auto& c : cases) {
    HttpResult r = http_exchange(c.raw);
    EXPECT_EQ(r.status, c.status) << c.raw << "\n" << r.raw;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.raw << "\n" << r.body;
  }
  // These bodies are valid JSON objects, so the errors come from the fields. The second has both a
  // blank call and a bad uplink and must report the call, which shows that the call is checked
  // first.
  struct Body {
    std::string json;
    std::string message;
  } bodies[] = {
      {R"({"call": "A", "mode": "FM", "satellite": "S", "uplinkHz": 1})", "Missing field: downlinkHz"},
      {R"({"call": " ", "mode": "FM", "satellite": "S", "uplinkHz": "abc", "downlinkHz": 1})", "Callsign is empty"},
      {R"({"call": "A", "mode": "FM", "satellite": "S", "uplinkHz": "abc", "downlinkHz": 1})",
       "could not convert string to float: 'abc'"},
      {R"({"call": "A", "mode": "FM", "satellite": "S", "uplinkHz": null, "downlinkHz": 1})", "float()"},
  };
  for (const auto& b : bodies) {
    HttpResult r = http_post("/satlog", b.json);
    EXPECT_EQ(r.status, 400) << b.json;
    EXPECT_NE(r.body.find(b.message), std::string::npos) << r.body;
  }
  // A full-size body is accepted (16384 bytes of valid JSON with the fields).
  std::string big = R"({"call": "Q1BIG", "mode": "FM", "satellite": "SO-50", "uplinkHz": 1, "downlinkHz": 2, "pad": ")";
  // The 2 leaves room for the closing quote and brace, so the text ends at exactly 16384 bytes,
  // one below the refused length above.
  big += std::string(16384 - big.size() - 2, 'x') + "\"}";
  EXPECT_EQ(http_post("/satlog", big).status, 200);

  HttpResult head = http_exchange("HEAD /health HTTP/1.1\r\n\r\n");
  // HEAD is refused like PUT, but its reply must not carry a body, so the message is left out.
  EXPECT_EQ(head.status, 501);
  EXPECT_TRUE(head.body.empty());

  // Counts the end marks in each monthly log of the directory. A refused request that still wrote
  // a record would raise the number.
  std::size_t records = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server_.log_dir())) {
    if (entry.path().extension() == ".adi") {
      std::string text = read_file(entry.path());
      for (std::size_t p = text.find("<EOR>"); p != std::string::npos; p = text.find("<EOR>", p + 1)) ++records;
    }
  }
  EXPECT_EQ(records, 1u);  // only the full-size body was written

  EXPECT_EQ(server_.interrupt(), 0);
  std::string out = server_.out();
  EXPECT_NE(out.find("[KAVREL LOG REQUEST ERROR] Empty request body\n"), std::string::npos);
  // The two lines are matched as one text, so nothing may be printed between the error and its
  // request line.
  EXPECT_NE(out.find("[KAVREL HTTP] code 501, message Unsupported method ('PUT')\n"
                     "[KAVREL HTTP] \"PUT /satlog HTTP/1.1\" 501 -\n"),
            std::string::npos)
      << out;
}

// Values that would break the monthly log's records, or are no frequency, are refused before
// anything is written; the next start still reads the log.
TEST_F(RunningServer, RecordBreakingValuesAreRefusedBeforeAnythingIsWritten) {
  auto body = [](const std::string& call, const std::string& mode, const std::string& sat, const std::string& up,
                 const std::string& down) {
    return R"({"call": )" + call + R"(, "mode": )" + mode + R"(, "satellite": )" + sat + R"(, "uplinkHz": )" + up +
           R"(, "downlinkHz": )" + down + "}";
  };
  // Angle brackets would start or end a tag in the log, and control characters would break its
  // lines. The cases with two bad values show the order of the checks: a blank call is reported
  // before a bad mode, and a bad satellite before a NaN uplink. For frequencies, infinities and
  // NaN are refused as numbers and as text, and so is 1e12 in either notation.
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {body(R"("Q1AB<EOR><FOO:3>bar")", R"("FM")", R"("SO-50")", "1", "2"), "Invalid call"},
      {body(R"("<EOR>")", R"("FM")", R"("SO-50")", "1", "2"), "Invalid call"},
      {body(R"("Q1\u001b[2JAB")", R"("FM")", R"("SO-50")", "1", "2"), "Invalid call"},
      {body(R"("Q1AB")", R"("F\nM")", R"("SO-50")", "1", "2"), "Invalid mode"},
      {body(R"("Q1AB")", R"("FM>")", R"("SO-50")", "1", "2"), "Invalid mode"},
      {body(R"("Q1AB")", R"("FM")", R"("SO\r50")", "1", "2"), "Invalid satellite"},
      {body(R"("Q1AB")", R"("FM")", R"("<SO-50")", "NaN", "2"), "Invalid satellite"},
      {body(R"(" ")", R"("F<M")", R"("SO-50")", "1", "2"), "Callsign is empty"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "NaN", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "Infinity", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "-Infinity", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", R"("nan")", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", R"("-inf")", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "1e12", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "-1e308", "2"), "Invalid uplinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "1", R"("inf")"), "Invalid downlinkHz"},
      {body(R"("Q1AB")", R"("FM")", R"("SO-50")", "1", "1000000000000"), "Invalid downlinkHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const HttpResult r = http_post("/satlog", c.json);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(r.body, R"({"status": "error", "message": ")" + c.message + "\"}");
    // Checked after each request and not once at the end, so the case that wrote something is
    // named by the trace. The directory starts without a log, so the mere existence of the file
    // would show a write.
    EXPECT_FALSE(std::filesystem::exists(server_.log_dir() / current_month_log_name()));
  }
  // Zero and negative frequencies stay accepted.
  ASSERT_EQ(http_post("/satlog", body(R"("Q1AB")", R"("FM")", R"("SO-50")", "0", "-145800000")).status, 200);
  // An uplink in no band keeps BAND 2m, and the console says so.
  EXPECT_NE(read_file(server_.log_dir() / current_month_log_name()).find("<BAND:2>2m <FREQ:5>0.000 <FREQ_RX:8>-145.800 "),
            std::string::npos);
  // The server has to exit before the second start, because both runs need the same port.
  EXPECT_EQ(server_.interrupt(), 0);
  EXPECT_NE(server_.out().find("[SAT LOG] Uplink 0 Hz is in no amateur band: BAND 2m recorded\n"), std::string::npos)
      << server_.out();
  // Runs again in the same directory, so the start reads the log written above.
  server_.start();
  ASSERT_TRUE(server_.wait_until_serving()) << server_.out() << server_.err();
  // One file was found, and its single record is not counted as new, as the first run had already
  // recorded that QSO.
  EXPECT_NE(server_.out().find("[KAVREL LOG] ADI history synchronized: 1 file(s), 0 new QSO(s)\n"),
            std::string::npos)
      << server_.out();
  EXPECT_EQ(server_.interrupt(), 0);
}

// Control characters from requests (request line, JSON values) reach the console escaped.
TEST_F(RunningServer, NetworkControlCharactersReachTheConsoleEscaped) {
  // The request line holds a screen-clearing sequence, a window-title sequence and a bell. The
  // unknown path gives an ordinary 404, and the line is logged like others.
  EXPECT_EQ(http_exchange("GET /\x1b[2J\x1b]0;owned\x07 HTTP/1.1\r\n\r\n").status, 404);
  // Refused or written, the values must not steer the terminal.
  http_post("/satlog", R"({"call": "Q1AB\u001b[31m", "mode": "FM\u009b2J", "satellite": "SO-50", )"
                       R"("uplinkHz": 145850000, "downlinkHz": 436795000})");
  EXPECT_EQ(server_.interrupt(), 0);
  // Both streams are joined, since either could reach the terminal.
  const std::string out = server_.out() + server_.err();
  for (const char* raw : {"\x1b[2J", "\x1b]0;owned", "\x07", "\x1b[31m", "\xc2\x9b"}) {
    EXPECT_EQ(out.find(raw), std::string::npos) << out;
  }
  // The bytes are not dropped: each is printed as visible text, a backslash, an x and two hex
  // digits, so the log still shows what was asked for.
  EXPECT_NE(out.find("[KAVREL HTTP] \"GET /\\x1b[2J\\x1b]0;owned\\x07 HTTP/1.1\" 404 -\n"), std::string::npos)
      << out;
}

TEST_F(RunningServer, ConcurrentPostsWriteWholeRecords) {
  constexpr int kPosts = 32;
  std::vector<std::thread> threads;
  // Has its full size before the threads start. Each thread writes its own element, so no lock is
  // needed as long as the vector does not grow.
  std::vector<int> statuses(kPosts);
  for (int i = 0; i < kPosts; ++i) {
    // The index is captured by value, because the loop changes i while the thread is running. It
    // also makes the calls differ, from Q0ABC to Q31ABC.
    threads.emplace_back([i, &statuses] {
      std::string call = "Q" + std::to_string(i) + "ABC";
      statuses[i] = http_post("/satlog", R"({"call": ")" + call +
                                             R"(", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})")
                        .status;
    });
  }
  // After the joins the statuses can be read, and the 32 replies have arrived, so the file is not
  // read halfway through the posts.
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  const std::string content = read_file(server_.log_dir() / current_month_log_name());
  const std::string line_end = platform::native_line_ends("\n");
  // The last line end must close the file. Text behind it would be an unfinished record, which the
  // loop below would not see.
  ASSERT_EQ(content.size() - content.rfind(line_end), line_end.size());
  int count = 0;
  // Cuts the file at its line ends. The step by line_end.size() is needed because the line end can
  // have more than one character.
  for (std::size_t at = 0, end; (end = content.find(line_end, at)) != std::string::npos; at = end + line_end.size()) {
    const std::string line = content.substr(at, end - at);
    ++count;
    EXPECT_EQ(line.rfind("<CALL:", 0), 0u) << line;
    // " <EOR>" has 6 characters, so its last occurrence must be the very end of the line.
    EXPECT_EQ(line.size() - line.rfind(" <EOR>"), 6u) << line;
  }
  // Two records run together on one line would pass both checks above, but they would lower this
  // count.
  EXPECT_EQ(count, kPosts);
  EXPECT_EQ(server_.interrupt(), 0);
}

TEST(ServerStartup, SettingsFailures) {
  struct Case {
    // nullopt means that no settings.ini is written at all, which differs from a file without
    // content.
    std::optional<std::string> settings;
    bool log_dir;
    int status;  // -3: non-zero
    const char* out_part;
    const char* err_part;
    const char* hidden = "";   // shown nowhere (a secret)
  } cases[] = {
      {std::nullopt, true, 0, "[KAVREL LOG ERROR] settings.ini not found:\n", ""},
      {std::string("[logging]\nSTATION_CALLSIGN = X\n"), true, -3,
       "[KAVREL LOG ERROR] [Logging] section not found in settings.ini\n", ""},
      {std::string(""), true, -3, "[KAVREL LOG ERROR] [Logging] section not found in settings.ini\n", ""},
      {std::string("\xEF\xBB\xBF[Logging]\nA = 1\n"), true, -3, "", "[KAVREL LOG ERROR] Start-up failed: "},
      {std::string("[Logging]\nA = 1\nA = 2\n"), true, -3, "", "[KAVREL LOG ERROR] Start-up failed: "},
      {std::string("[Logging]\nA = 1\n"), false, -3, "", "[KAVREL LOG ERROR] Start-up failed: "},  // no log directory
      // A value that cannot be read stops the start before the logbook is prepared.
      {std::string("[Logging]\nEQSL_USER_ID = Q0TST\nEQSL_PASSWORD = abc%123zz\n"), true, -3,
       "[KAVREL LOG] Settings loaded:\n", "[KAVREL LOG ERROR] settings.ini: eqsl_password cannot be read: ", "123zz"},
      {std::string("[Logging]\nMY_GRIDSQUARE = 100%\n"), true, -3, "[KAVREL LOG] Settings loaded:\n",
       "settings.ini: my_gridsquare cannot be read: "},
      {std::string("[Logging]\nLOG_DIR = 50%\n"), true, -3, "", "written as %% (for example 100%%)"},
  };
  // A missing file is the one case that ends with status 0. The section name is case-sensitive, so
  // [logging] is not found. A byte order mark or a repeated key stops the start too. A single %
  // makes a value unreadable, and the last message tells the user to write it as %%.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no settings.ini)"));
    ServerProcess server(c.settings, c.log_dir);
    server.start();
    // These servers are expected to end by themselves, so the test waits for the exit and sends no
    // interrupt.
    int status = server.wait_exit();
    if (c.status == -3) {
      // A plain "not zero" would also accept a negative status; a failed start has to end with a
      // positive one.
      EXPECT_GT(status, 0) << server.out() << server.err();
    } else {
      EXPECT_EQ(status, c.status) << server.out() << server.err();
    }
    EXPECT_NE(server.out().find(c.out_part), std::string::npos) << server.out();
    EXPECT_NE(server.err().find(c.err_part), std::string::npos) << server.err();
    // An empty text is found in any string, so the check is made just for cases that name
    // something to hide. The error may name eqsl_password but not show the end of its value.
    if (*c.hidden) {
      EXPECT_EQ((server.out() + server.err()).find(c.hidden), std::string::npos);
    }
    // Holds for each case: the start gives up before the logbook is created, so a bad
    // configuration leaves no database behind.
    EXPECT_FALSE(std::filesystem::exists(server.log_dir() / "Sat_logbook.db"));
  }
}

}  // namespace
}  // namespace kavrel::test_support

namespace kavrel::test_support {
namespace {

// --version answers before settings.ini is looked for: one line with CMake's project version,
// exit status 0, even where no settings.ini (or a broken one) lies beside the program.
TEST(VersionOption, PrintsOneLineWithoutReadingSettings) {
  // The second text has the wrong section name and a lone %, either of which stops a normal start,
  // so success shows that the file plays no part.
  for (const std::optional<std::string>& settings :
       {std::optional<std::string>(), std::optional<std::string>("[logging]\nA = 50%\n")}) {
    SCOPED_TRACE(settings.value_or("(no settings.ini)"));
    // The false also leaves out the log directory, which a normal start needs.
    ServerProcess server(settings, false);
    server.start("--version");
    EXPECT_EQ(server.wait_exit(), 0);
    // The whole output is compared, so an extra start message would fail the test.
    EXPECT_EQ(server.out(), std::string("Kavrel_Log_Server ") + KAVREL_PROJECT_VERSION + "\n");
    EXPECT_EQ(server.err(), "");
  }
}

// --help prints the usage and ends with 0; a command line it cannot follow prints one line
// naming the problem and the usage, ends with 2 and never starts the server (whose settings.ini
// here would let it serve).
TEST(CommandLineOptions, HelpAndRefusalsNeverStartTheServer) {
  ServerProcess server(std::string("[Logging]\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of the error output; empty: the usage on the standard output
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--backup"}, 2, "[KAVREL LOG ERROR] --backup needs a FILE"},
      {{"--tqsl-check"}, 2, "[KAVREL LOG ERROR] --tqsl-check needs a PATH"},
      {{"--bakup", "x.db"}, 2, "[KAVREL LOG ERROR] Unknown option: --bakup"},
      {{"--backup", "x.db", "y.db"}, 2, "[KAVREL LOG ERROR] Unexpected argument: y.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ServerProcess::OneRun run = server.run_once(c.args, std::chrono::seconds(20));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string& usage_stream = c.first_line.empty() ? run.out : run.err;
    EXPECT_EQ(usage_stream.substr(0, usage_stream.find('\n')), c.first_line.empty() ? "Usage: Kavrel_Log_Server [OPTION]" : c.first_line);
    EXPECT_NE(usage_stream.find("\n  --backup FILE "), std::string::npos) << usage_stream;
    EXPECT_EQ((c.first_line.empty() ? run.err : run.out), "");
  }
  EXPECT_FALSE(std::filesystem::exists(server.log_dir() / "Sat_logbook.db"));
  EXPECT_FALSE(std::filesystem::exists(server.dir() / "x.db"));
}

TEST(TqslCheck, PrintsTheVersionAndExitsWithTqslsCode) {
  ServerProcess server(std::nullopt);  // no settings.ini: the check must not need one
  // The test child program as TQSL, run by the script it is given through the environment.
  const std::filesystem::path child = KAVREL_TEST_CHILD;
  // The space in the name checks that the path reaches the new process as one argument. The
  // extension is kept because some platforms need it to run a program.
  const auto fake = server.dir() / ("fake tqsl" + child.extension().string());
  std::filesystem::copy_file(child, fake);
  const auto script = server.dir() / "tqsl_script.txt";
  // Each line holds an action and its value, separated by a tab. $1 stands for the first argument
  // given to the program, so the output tells how it was called.
  test_support::write_bytes(script, "stderr\tTQSL Version 9.9 [test] $1\nexit\t8\n");
  // Has to be set before the server starts: the server inherits the variable and passes it on to
  // the program it runs.
  test_support::ScopedEnv script_env("KAVREL_TEST_CHILD_SCRIPT", script.string());
  server.start("--tqsl-check", fake.string());
  EXPECT_EQ(server.wait_exit(), 8);
  // The text was written to stderr by the child and arrives on the server's stdout. The -v in
  // place of $1 shows the option that the check passes.
  EXPECT_EQ(server.out(), "TQSL Version 9.9 [test] -v\n\n");  // the text as TQSL wrote it, then a line end

// With no program at that path there is no exit code to pass on, so the server ends with 1 and
// explains itself on stderr.
server.start("--tqsl-check", (server.dir() / "missing").string());
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_FALSE(server.err().empty());
}

}  // namespace
}  // namespace kavrel::test_support

namespace kavrel::test_support {
namespace {

TEST(DiscoveryEndToEnd, AnswersProbesAndStopsWithTheServer) {
  // A section without keys is enough to start, so discovery does not depend on any setting.
  ServerProcess server(std::string("[Logging]\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  // Matched as one text, which pins the order: discovery is reported directly before the HTTP
  // server. The request lines are removed first, because the wait above can put some in between.
  EXPECT_NE(server.out_without_requests().find("[KAVREL LOG] LAN discovery: UDP 50001\n[KAVREL LOG] HTTP server started\n"),
            std::string::npos)
      << server.out();

  const std::string request = "KAVREL_LOG_DISCOVER_V1 0123456789abcdef";
  // 22 characters of name and version, a space and 16 of nonce make 39. This guards the literal,
  // so that a typing error shows up here and not as a missing reply.
  ASSERT_EQ(request.size(), 39u);
  EXPECT_EQ(test_support::udp_exchange(request, 50001), "KAVREL_LOG_SERVER_V1 0123456789abcdef 5000");

  EXPECT_EQ(server.interrupt(), 0);
  // Binding the port is the proof that it is free, so it has to come after the server's exit.
  test_support::UdpPortHolder rebound(50001);  // released by the stop sequence
  EXPECT_TRUE(rebound.bound());
}

TEST(DiscoveryEndToEnd, TakenPortLeavesTheHttpServiceRunning) {
  // Takes the port before the server starts and holds it to the end of the test. Without the check
  // below, a failed bind would let the server use the port and the test would say nothing.
  test_support::UdpPortHolder taken(50001);
  ASSERT_TRUE(taken.bound());
  ServerProcess server(std::string("[Logging]\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  const std::string out = server.out();
  // The position is kept so that the searches below look just at text from this line on.
  const auto line = out.find("[KAVREL LOG] Discovery unavailable: ");
  ASSERT_NE(line, std::string::npos) << out;
  // The system's own words for a port in use ("Address already in use" on Linux).
  const std::string in_use = boost::system::error_code(boost::asio::error::address_in_use).message();
  // The wording depends on the system, so it is taken from the error code and not written out in
  // the test.
  EXPECT_NE(out.find(in_use, line), std::string::npos) << in_use << "\n" << out;
  // Found behind the discovery message, this shows that the start went on after the failure, and
  // the health request confirms that the service answers.
  EXPECT_NE(out.find("[KAVREL LOG] HTTP server started\n", line), std::string::npos);
  EXPECT_EQ(http_get("/health").status, 200);
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
