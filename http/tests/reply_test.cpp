// The HTTP layer without sockets: head parsing, the router's body rules, the failure mapping
// and the reply bytes.
#include <gtest/gtest.h>

#include "formats/input_errors.h"
#include "http/reply.h"
#include "http/request_head.h"
#include "http/router.h"

namespace kavrel::http {
namespace {

// Parses text the test expects to be valid. A refusal is recorded as a non-fatal failure with the
// parser's own message, and an empty head comes back, so the caller's checks go on without
// touching an empty optional.
RequestHead head_of(const std::string& text) {
  HeadError error{};
  std::string line;
  auto head = parse_request_head(text, error, line);
  EXPECT_TRUE(head.has_value()) << error.message;
  return head.value_or(RequestHead{});
}

// A router with one POST path and one GET path, each answering 200 with what it got.
Router test_router() {
  Router router;
  router.get("/health", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{}"}; });
  // /satlog is registered for POST alone, which is what lets the GET test below expect 404 for the
  // same path.
  router.post("/satlog", [](const RequestHead&, std::string_view body) {
    return HttpReply{200, JSON_CONTENT_TYPE, std::string(body)};
  });
  return router;
}

TEST(HttpHead, ReadsRequestLineAndFieldsAnyCase) {
  // The length field is sent as "content-LENGTH" with two blanks before the value and one after,
  // so finding "12" under "Content-Length" needs both a case-blind lookup and trimming on both
  // sides.
  RequestHead head = head_of("POST /satlog HTTP/1.1\r\nHost: x\r\ncontent-LENGTH:  12 \r\n\r\n");
  EXPECT_EQ(head.request_line, "POST /satlog HTTP/1.1");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/satlog");
  EXPECT_EQ(head.field("Content-Length"), "12");
  EXPECT_FALSE(head.field("Transfer-Encoding"));
}

TEST(HttpHead, RefusesWhatTheLayerCannotParse) {
  // A version that is not HTTP at all ("FTP/1.0") counts as a malformed line and gives 400, while
  // a well-formed HTTP version that is not served ("HTTP/2.0") gives 505.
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
    // A fresh error for each row, so a status left by the row before cannot make this one pass.
    HeadError error{};
    std::string line;
    EXPECT_FALSE(parse_request_head(c.text, error, line)) << c.text;
    EXPECT_EQ(error.status, c.status) << c.text;
  }
}

TEST(HttpHead, FindsTheEndOfTheHead) {
  // The result is the offset just past the blank line, where the body starts: the request line has
  // 14 characters, plus 4 for two CRLFs gives 18, and plus 2 for two bare LFs gives 16.
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\r\n\r\nbody"), 18u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.0\n\nbody"), 16u);
  // The last CRLF only ends the Host line. Without an empty line after it the head is still
  // incomplete, and no offset is returned.
  EXPECT_FALSE(find_head_end("GET / HTTP/1.0\r\nHost: x\r\n"));
}

TEST(HttpFrame, ContentLengthRulesComeBeforeTheBody) {
  // The two rows around the limit fix it as inclusive: 16384 is read, 16385 is refused. The
  // 23-digit length does not fit in 64 bits and must be refused like any other excessive value,
  // not wrap round to a small one.
  struct Case {
    const char* fields;
    int status;            // 0: the body is to be read
    std::size_t length;
    // Null in the rows with status 0. Only the refusal branch may use it, since appending a null
    // pointer to a std::string is undefined.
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
    PostPlan plan = test_router().plan_post(head_of(std::string("POST /satlog HTTP/1.1\r\n") + c.fields));
    if (c.status == 0) {
      EXPECT_FALSE(plan.reply) << c.fields;
      EXPECT_EQ(plan.body_length, c.length) << c.fields;
    } else {
      // Fatal, because the next checks dereference the reply.
      ASSERT_TRUE(plan.reply) << c.fields;
      EXPECT_EQ(plan.reply->status, c.status) << c.fields;
      EXPECT_EQ(plan.reply->body, std::string(R"({"status": "error", "message": ")") + c.message + "\"}");
    }
  }
}

TEST(HttpFrame, OtherPostPathsAre404WithoutReadingTheBody) {
  // The path differs from the registered one only by its final slash. The length is far over the
  // body limit, which would give 400 on /satlog, so a 404 shows that the path is decided first.
  PostPlan plan = test_router().plan_post(head_of("POST /satlog/ HTTP/1.1\r\nContent-Length: 5000000\r\n"));
  ASSERT_TRUE(plan.reply);
  EXPECT_EQ(plan.reply->status, 404);
}

TEST(HttpFrame, GetAnswersOnlyRegisteredExactPaths) {
  EXPECT_EQ(test_router().handle_get(head_of("GET /health HTTP/1.1\r\n")).status, 200);
  // The target is compared whole: a trailing slash or a query string makes it another path for
  // this router.
  for (const char* path : {"/health/", "/health?x=1", "/", "/satlog"}) {
    HttpReply reply = test_router().handle_get(head_of(std::string("GET ") + path + " HTTP/1.1\r\n"));
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, R"({"status": "error", "message": "Not found"})");
  }
}

TEST(HttpFrame, FailuresMapTo400And500) {
  EXPECT_EQ(run_guarded([]() -> HttpReply { throw formats::RequestError("Invalid CALL"); }).body,
            R"({"status": "error", "message": "Invalid CALL"})");
  // An exception that is not a RequestError is reported as a server failure, with its what() text
  // as the message.
  HttpReply server = run_guarded([]() -> HttpReply { throw std::runtime_error("database is locked"); });
  EXPECT_EQ(server.status, 500);
  EXPECT_EQ(server.body, R"({"status": "error", "message": "database is locked"})");
}

TEST(HttpFrame, ReplyBytesAreHttp10WithExactLength) {
  // The two Japanese characters take six bytes in UTF-8, so a Content-Length that counted
  // characters would come out four short.
  HttpReply reply{200, JSON_CONTENT_TYPE, R"({"status": "ok", "message": "日本"})"};
  std::string bytes = serialize_reply(reply);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(bytes.rfind("HTTP/1.0 200 OK\r\nServer: ", 0), 0u);
  auto date = bytes.find("\r\nDate: ");
  auto type = bytes.find("\r\nContent-Type: application/json; charset=utf-8\r\n");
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
  EXPECT_EQ(reason_phrase(421), "Misdirected Request");
}

// A reply's own header fields go out in their order, between Date and Content-Type, on the
// HTTP/1.0 reply.
TEST(HttpFrame, ExtraHeaderFieldsAreWrittenInOrder) {
  HttpReply reply{200, "text/html; charset=utf-8", "<p>x</p>"};
  // These names are not in alphabetical order, so a writer that sorted the fields would fail the
  // test.
  reply.headers = {{"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}};
  const std::string bytes = serialize_reply(reply);
  const auto date = bytes.find("\r\nDate: ");
  // Both fields are searched for as one string, which proves their order and that nothing stands
  // between them.
  const auto fields = bytes.find("\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n");
  const auto type = bytes.find("\r\nContent-Type: text/html; charset=utf-8\r\n");
  ASSERT_NE(fields, std::string::npos) << bytes;
  EXPECT_LT(date, fields);
  EXPECT_LT(fields, type);
  EXPECT_EQ(bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(bytes.substr(bytes.size() - reply.body.size()), reply.body);
}

}  // namespace
}  // namespace kavrel::http
