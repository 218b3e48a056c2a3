// The HTTP frame without sockets: head parsing, routing, body rules and the reply bytes.
#include <gtest/gtest.h>

#include "server/errors.h"
#include "server/http_frame.h"
#include "server/http_head.h"

namespace kavrel {
namespace {

// Drives the HTTP layer through plain function calls, with request text going in and a parsed
// head, a plan or a reply coming out. The GET and POST tests build their RequestHead with head_of,
// which parses real request text. A POST takes two steps: plan_post either settles the reply at
// once or gives the number of body bytes to read, and handle_post_body then decodes the body and
// runs the route. Replies are compared as JSON text, spacing included, or by status and a piece of
// the message.
RequestHead head_of(const std::string& text) {
  HeadError error{};
  std::string line;
  auto head = parse_request_head(text, error, line);
  EXPECT_TRUE(head.has_value()) << error.message;
  return head.value_or(RequestHead{});
}

TEST(HttpHead, ReadsRequestLineAndFieldsAnyCase) {
  RequestHead head = head_of("POST /satlog HTTP/1.1\r\nHost: x\r\ncontent-LENGTH:  12 \r\n\r\n");
  EXPECT_EQ(head.request_line, "POST /satlog HTTP/1.1");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/satlog");
  EXPECT_EQ(head.field("Content-Length"), "12");
  EXPECT_FALSE(head.field("Transfer-Encoding"));
}

// Only an HTTP version the layer does not speak gives 505; a malformed request line, a missing
// version or a field without a colon gives 400.
TEST(HttpHead, RefusesWhatTheLayerCannotParse) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"GARBAGE\r\n", 400},
      {"GET /health\r\n", 400},
      {"GET /health FTP/1.0\r\n", 400},
      {"GET /health HTTP/2.0\r\n", 505},
      {"GET /health HTTP/1.1\r\nno colon here\r\n", 400},
  };
  for (const auto& c : cases) {
    HeadError error{};
    std::string line;
    EXPECT_FALSE(parse_request_head(c.text, error, line)) << c.text;
    EXPECT_EQ(error.status, c.status) << c.text;
  }
}

// The result is the offset just past the blank line, where the body starts: 14 characters of
// request line plus CR LF CR LF make 18, and with bare line feeds 14 + 2 make 16. Without a blank
// line there is no result yet.
TEST(HttpHead, FindsTheEndOfTheHead) {
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\r\n\r\nbody"), 18u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\n\nbody"), 16u);
  EXPECT_FALSE(find_head_end("GET / HTTP/1.0\r\nHost: x\r\n"));
}

// The target is compared whole, so a trailing slash or a query string already misses. /satlog is a
// POST route and gets the same 404 here.
TEST(HttpFrame, GetRoutesOnlyTheExactHealthPath) {
  EXPECT_EQ(handle_get(head_of("GET /health HTTP/1.1\r\n")).body,
            R"({"status": "ok", "service": "Kavrel Log Server"})");
  for (const char* path : {"/health/", "/health?x=1", "/", "/satlog"}) {
    HttpReply reply = handle_get(head_of(std::string("GET ") + path + " HTTP/1.1\r\n"));
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, R"({"status": "error", "message": "Not found"})");
  }
}

// The limit is 16384 bytes inclusive: 16384 is read and 16385 refused. Missing, zero, negative,
// oversized and overflowing lengths share one message, and a chunked body counts as empty because
// it brings no Content-Length. Only text that is not an integer gets a message of its own.
TEST(HttpFrame, ContentLengthRulesComeBeforeTheBody) {
  struct Case {
    const char* fields;
    int status;            // 0: the body is to be read
    std::size_t length;
    const char* message;
  } cases[] = {
      {"", 400, 0, "Empty request body"},
      {"Content-Length: 0\r\n", 400, 0, "Empty request body"},
      {"Content-Length: -5\r\n", 400, 0, "Empty request body"},
      {"Content-Length: 16385\r\n", 400, 0, "Empty request body"},
      {"Content-Length: 99999999999999999999999\r\n", 400, 0, "Empty request body"},
      {"Transfer-Encoding: chunked\r\n", 400, 0, "Empty request body"},
      {"Content-Length: abc\r\n", 400, 0, "invalid literal for int() with base 10: 'abc'"},
      {"Content-Length: 16384\r\n", 0, 16384, nullptr},
      {"Content-Length: +12\r\n", 0, 12, nullptr},
  };
  for (const auto& c : cases) {
    PostPlan plan = plan_post(head_of(std::string("POST /satlog HTTP/1.1\r\n") + c.fields));
    if (c.status == 0) {
      EXPECT_FALSE(plan.reply) << c.fields;
      EXPECT_EQ(plan.body_length, c.length) << c.fields;
    } else {
      ASSERT_TRUE(plan.reply) << c.fields;
      EXPECT_EQ(plan.reply->status, c.status) << c.fields;
      EXPECT_EQ(plan.reply->body, std::string(R"({"status": "error", "message": ")") + c.message + "\"}");
    }
  }
}

TEST(HttpFrame, OtherPostPathsAre404WithoutReadingTheBody) {
  // 5000000 is far over the body limit, which would give 400 on a known path, so the 404 shows
  // that the path is judged before the length.
  PostPlan plan = plan_post(head_of("POST /satlog/ HTTP/1.1\r\nContent-Length: 5000000\r\n"));
  ASSERT_TRUE(plan.reply);
  EXPECT_EQ(plan.reply->status, 404);
}

TEST(HttpFrame, BodiesThatAreNotAJsonObjectAre400) {
  // The context stays at its defaults, since these bodies are refused before a route needs any
  // settings.
  RouteContext ctx;
  RequestHead head = head_of("POST /satlog HTTP/1.1\r\n");
  struct Case {
    std::string body;
    std::string message_start;
  } cases[] = {
      {"[1, 2]", "Expected a JSON object"},
      {"42", "Expected a JSON object"},
      {"\"text\"", "Expected a JSON object"},
      {"\xff{}", "'utf-8' codec can't decode byte 0xff in position 0"},
  };
  for (const auto& c : cases) {
    HttpReply reply = handle_post_body(head, c.body, ctx);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_NE(reply.body.find(c.message_start), std::string::npos) << reply.body;
  }
  // Truncated JSON and an object behind a UTF-8 byte order mark are refused as well.
  EXPECT_EQ(handle_post_body(head, "{\"call\": ", ctx).status, 400);
  EXPECT_EQ(handle_post_body(head, "\xEF\xBB\xBF{}", ctx).status, 400);
}

TEST(HttpFrame, FullBodyOfExtremeNumbersIsReadAndNonJsonNumbersRefused) {
  RouteContext ctx;
  RequestHead head = head_of("POST /satlog HTTP/1.1\r\n");
  // Each of these is too small for a double and underflows towards zero; the third, for instance,
  // is 1e-61 times 1e-300. They must still count as valid JSON numbers.
  const std::string numbers[] = {"1.3331113333351111e-333", "0." + std::string(2000, '0') + "1",
                                 "0." + std::string(60, '0') + "1e-300", "-1e-400"};
  std::string body = "{\"x\": [0";
  // The 2 stands for the comma and blank. The array stops below 16380 bytes and the closing "]}"
  // adds two more, so the body stays within the 16384 that plan_post admits.
  for (std::size_t i = 0; body.size() + 2 + numbers[i % 4].size() < 16380; ++i) {
    body += ", " + numbers[i % 4];
  }
  body += "]}";
  HttpReply read = handle_post_body(head, body, ctx);
  EXPECT_EQ(read.status, 400);
  // The complaint about the first required field comes from the route, which proves that the whole
  // body was parsed as an object.
  EXPECT_NE(read.body.find("Missing field: call"), std::string::npos) << read.body;

  for (const char* bad : {"Infe9", "-Infe9", "NaNe5", "NaN.5", "Inf.5e3"}) {
    std::string qso = std::string(R"({"call": "JA1ABC", "mode": "FM", "satellite": "AO-91", )") +
                      R"("uplinkHz": )" + bad + R"(, "downlinkHz": 145960000})";
    HttpReply refused = handle_post_body(head, qso, ctx);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("line 1 column"), std::string::npos) << refused.body;
  }
}

// A RequestError carries its text to the client; another exception, here a runtime_error, becomes
// a 500 that also keeps its own text.
TEST(HttpFrame, FailuresMapTo400And500) {
  EXPECT_EQ(run_guarded([]() -> HttpReply { throw RequestError("Invalid CALL"); }).body,
            R"({"status": "error", "message": "Invalid CALL"})");
  HttpReply server = run_guarded([]() -> HttpReply { throw std::runtime_error("database is locked"); });
  EXPECT_EQ(server.status, 500);
  EXPECT_EQ(server.body, R"({"status": "error", "message": "database is locked"})");
}

TEST(HttpFrame, ReplyBytesAreHttp10WithExactLength) {
  HttpReply reply = json_reply(200, {{"status", "ok"}, {"message", "日本"}});
  std::string bytes = serialize_reply(reply);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(bytes.rfind("HTTP/1.0 200 OK\r\nServer: ", 0), 0u);
  auto date = bytes.find("\r\nDate: ");
  auto type = bytes.find("\r\nContent-Type: application/json; charset=utf-8\r\n");
  // The length counts bytes, not characters: the two Japanese characters take six. The blank line
  // in the pattern makes this the last header field.
  auto length = bytes.find("\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n");
  EXPECT_NE(date, std::string::npos);
  EXPECT_LT(date, type);
  EXPECT_LT(type, length);
  EXPECT_EQ(bytes.substr(bytes.size() - reply.body.size()), reply.body);
  EXPECT_NE(reply.body.find("日本"), std::string::npos);  // UTF-8, not \u escapes
  for (int code : {400, 404, 409, 500, 501}) {
    EXPECT_FALSE(reason_phrase(code).empty());
  }
  EXPECT_EQ(reason_phrase(409), "Conflict");
}

}  // namespace
}  // namespace kavrel
