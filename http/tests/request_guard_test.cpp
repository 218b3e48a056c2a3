// The Host and Origin decision on request heads, without sockets: which Host values are served,
// which origins count as the server's own, and the refusal replies with their console lines.
#include <gtest/gtest.h>

#include "http/request_guard.h"
#include "test_support/console_recording.h"

namespace kavrel::http {
namespace {

// Lower case and without trailing dots, the form the guard is given. Rows such as "LOCALHOST:5000"
// and "localhost.:5000" therefore show that the guard normalises the Host value before it
// compares.
const std::vector<std::string> NAMES = {"localhost", "shack-pc", "shack-pc.home.lan", "shack-pc.local",
                                        "logbook.example"};

// Builds the head directly, without the parser. The fields keep their order, their spelling and
// any duplicates, which the rows with two Hosts or two Origins depend on.
RequestHead head_with(const std::string& method, std::vector<std::pair<std::string, std::string>> fields) {
  RequestHead head;
  head.method = method;
  head.target = "/satlogmanual";
  head.request_line = method + " /satlogmanual HTTP/1.1";
  head.version = "HTTP/1.1";
  head.fields = std::move(fields);
  return head;
}

TEST(RequestGuard, HostMustBeAnAddressOrOneOfTheNames) {
  struct Row {
    const char* host;
    bool served;
  } rows[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:5000", true},
      {"192.168.1.20:5000", true},
      {"[::1]", true},
      {"[::1]:5000", true},
      {"[fe80::1c2:3ff:fe44:5566]:5000", true},
      {"localhost:5000", true},
      {"LOCALHOST:5000", true},
      {"localhost.:5000", true},
      {"shack-pc:5000", true},
      {"Shack-PC.Home.Lan:5000", true},
      {"shack-pc.local:5000", true},
      {"logbook.example", true},
      {"evil.example", false},
      {"evil.example:5000", false},
      {"localhost.evil.example:5000", false},
      {"shack-pc.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"1.2.3.4.5", false},
      {"256.0.0.1", false},
      {"127.0.0.1:5000:80", false},
      {"127.0.0.1:abc", false},
      {"localhost:5000x", false},
      {"::1", false},          // an IPv6 address needs its brackets
      {"[::1", false},
      {"[::1]x", false},
      {"[evil.example]:5000", false},
      {"", false},
      {":5000", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(host_allowed(row.host, NAMES), row.served);
    // Host is the only field here, so the verdict can come from nothing but the host rule, and it
    // has to agree with host_allowed for the same text.
    const GuardDecision decision = judge_request(head_with("GET", {{"Host", row.host}}), NAMES);
    EXPECT_EQ(decision.verdict, row.served ? Verdict::serve : Verdict::foreign_host);
    if (!row.served) {
      // A refused host is shown exactly as it was sent, even when it is empty.
      EXPECT_EQ(decision.shown, row.host);
    }
  }
}

TEST(RequestGuard, OriginMustBeTheServersOwn) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    std::string method;
    Fields fields;
    Verdict verdict;
    // Empty when the request is served. A cross-site refusal names the field that decided it,
    // while a foreign host is given as the bare value. With a duplicated field the first value is
    // shown, even if that one alone would have been accepted.
    std::string shown;
  } rows[] = {
      {"no Host at all (HTTP/1.0)", "POST", {}, Verdict::serve, ""},
      {"same origin with port", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}},
       Verdict::serve, ""},
      {"same origin, host in other case", "POST",
       {{"Host", "Shack-PC:5000"}, {"origin", "http://shack-pc:5000"}}, Verdict::serve, ""},
      {"same origin, IPv6", "POST", {{"Host", "[::1]:5000"}, {"Origin", "http://[::1]:5000"}}, Verdict::serve, ""},
      {"same-origin fetch metadata", "POST", {{"Host", "127.0.0.1:5000"}, {"Sec-Fetch-Site", "same-origin"}},
       Verdict::serve, ""},
      {"foreign origin", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://evil.example"}},
       Verdict::cross_site, "Origin: http://evil.example"},
      {"other port of the same address", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:8080"}},
       Verdict::cross_site, "Origin: http://127.0.0.1:8080"},
      {"other loopback address", "GET", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.2:5000"}},
       Verdict::cross_site, "Origin: http://127.0.0.2:5000"},
      {"https is another origin", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "https://127.0.0.1:5000"}},
       Verdict::cross_site, "Origin: https://127.0.0.1:5000"},
      {"origin without the port", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1"}},
       Verdict::cross_site, "Origin: http://127.0.0.1"},
      {"Origin: null", "POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "null"}}, Verdict::cross_site,
       "Origin: null"},
      {"an Origin but no Host", "POST", {{"Origin", "http://127.0.0.1:5000"}}, Verdict::cross_site,
       "Origin: http://127.0.0.1:5000"},
      {"two Origins", "POST",
       {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}, {"Origin", "http://evil.example"}},
       Verdict::cross_site, "Origin: http://127.0.0.1:5000"},
      {"cross-site without Origin", "GET", {{"Host", "127.0.0.1:5000"}, {"Sec-Fetch-Site", "cross-site"}},
       Verdict::cross_site, "Sec-Fetch-Site: cross-site"},
      {"cross-site fetch of a GET route", "GET",
       {{"Host", "127.0.0.1:5000"}, {"Sec-Fetch-Site", "Cross-Site"}, {"Sec-Fetch-Mode", "no-cors"},
        {"Sec-Fetch-Dest", "script"}},
       Verdict::cross_site, "Sec-Fetch-Site: cross-site"},
      {"cross-site frame", "GET",
       {{"Host", "127.0.0.1:5000"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "iframe"}},
       Verdict::cross_site, "Sec-Fetch-Site: cross-site"},
      {"link followed from another site", "GET",
       {{"Host", "127.0.0.1:5000"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "document"}},
       Verdict::serve, ""},
      {"a foreign host is refused before its origin is looked at", "POST",
       {{"Host", "rebind.test:5000"}, {"Origin", "http://rebind.test:5000"}}, Verdict::foreign_host,
       "rebind.test:5000"},
      {"two Hosts", "GET", {{"Host", "127.0.0.1:5000"}, {"HOST", "evil.example"}}, Verdict::foreign_host,
       "127.0.0.1:5000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const GuardDecision decision = judge_request(head_with(row.method, row.fields), NAMES);
    EXPECT_EQ(decision.verdict, row.verdict);
    // Compared in served rows as well, where it must stay empty. The "Cross-Site" row expects
    // lower case here, so for that field the text is not simply what was sent.
    EXPECT_EQ(decision.shown, row.shown);
  }
}

TEST(RequestGuard, RefusalsAreJsonRepliesWithAConsoleLine) {
  // The guard is a callable that returns a reply to send on refusal, or nothing when the request
  // may go on to its route.
  const RequestGuard guard = lan_request_guard(NAMES);
  struct Row {
    std::string method;
    std::vector<std::pair<std::string, std::string>> fields;
    // 0 in the served row, where there is no reply to compare it with.
    int status;
    std::string body;  // empty: no refusal
    // The exact console output. The Origin with a raw escape byte must be printed as the four
    // visible characters \x1b, so that a request header cannot send control sequences to the
    // operator's terminal.
    std::string line;
  } rows[] = {
      {"POST", {{"Host", "evil.example"}}, 421, R"({"status": "error", "message": "Host not allowed"})",
       "[KAVREL HTTP] Host not allowed (Host: evil.example)\n"},
      {"POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://evil.example\x1b[2J"}}, 403,
       R"({"status": "error", "message": "Cross-site request refused"})",
       "[KAVREL HTTP] Cross-site request refused (Origin: http://evil.example\\x1b[2J)\n"},
      {"POST", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}}, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // One recording per row, so the output compared below belongs to this request alone.
    test_support::ConsoleRecording console;
    const std::optional<HttpReply> reply = guard(head_with(row.method, row.fields));
    // Checked before the served row leaves the loop, which also proves that a served request
    // prints nothing.
    EXPECT_EQ(console.out(), row.line);
    if (row.body.empty()) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, row.status);
    EXPECT_EQ(reply->body, row.body);
    EXPECT_EQ(reply->content_type, JSON_CONTENT_TYPE);
    EXPECT_TRUE(reply->send_body);
  }
  test_support::ConsoleRecording console;
  // A HEAD request gets the same status as other methods, but the reply is marked to go out
  // without its body, as HTTP requires for HEAD.
  const std::optional<HttpReply> head_reply = guard(head_with("HEAD", {{"Host", "evil.example"}}));
  ASSERT_TRUE(head_reply.has_value());
  EXPECT_EQ(head_reply->status, 421);
  EXPECT_FALSE(head_reply->send_body);
}

}  // namespace
}  // namespace kavrel::http
