// The API's routes without sockets: which paths answer, and how a POST body is decoded before
// a route sees it.
#include <gtest/gtest.h>

#include "http/request_head.h"
#include "log_server/routes.h"

namespace kavrel {
using namespace kavrel::formats;
using namespace kavrel::http;
using namespace kavrel::log_server;
namespace {

RequestHead head_of(const std::string& text) {
  HeadError error{};
  std::string line;
  auto head = parse_request_head(text, error, line);
  EXPECT_TRUE(head.has_value()) << error.message;
  return head.value_or(RequestHead{});
}

// The routes with no settings and no recorder: enough for every request refused before either
// is used.
std::shared_ptr<const Router> bare_router() { return make_router(RouteContext{}); }

TEST(Routes, GetRoutesOnlyTheExactHealthPath) {
  EXPECT_EQ(bare_router()->handle_get(head_of("GET /health HTTP/1.1\r\n")).body,
            R"({"status": "ok", "service": "Kavrel Log Server"})");
  for (const char* path : {"/health/", "/health?x=1", "/?x=1", "/index.html", "/satlog", "/satresend",
                           "/satuploads/", "/satuploadsx?limit=1"}) {
    HttpReply reply = bare_router()->handle_get(head_of(std::string("GET ") + path + " HTTP/1.1\r\n"));
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, R"({"status": "error", "message": "Not found"})");
  }
}

// The page names the project's version (CMake's project(VERSION)), so that an operator can tell
// which server answers.
TEST(Routes, LogbookPageShowsTheProjectVersion) {
  HttpReply reply = bare_router()->handle_get(head_of("GET / HTTP/1.1\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(std::string("<small id=\"version\">Kavrel ") + KAVREL_PROJECT_VERSION + "</small>"),
            std::string::npos);
}

TEST(Routes, BodiesThatAreNotAJsonObjectAre400) {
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
    HttpReply reply = bare_router()->handle_post_body(head, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_NE(reply.body.find(c.message_start), std::string::npos) << reply.body;
  }
  EXPECT_EQ(bare_router()->handle_post_body(head, "{\"call\": ").status, 400);
  EXPECT_EQ(bare_router()->handle_post_body(head, "\xEF\xBB\xBF{}").status, 400);
}

TEST(Routes, FullBodyOfExtremeNumbersIsReadAndNonJsonNumbersRefused) {
  RequestHead head = head_of("POST /satlog HTTP/1.1\r\n");
  const std::string numbers[] = {"1.3331113333351111e-333", "0." + std::string(2000, '0') + "1",
                                 "0." + std::string(60, '0') + "1e-300", "-1e-400"};
  std::string body = "{\"x\": [0";
  for (std::size_t i = 0; body.size() + 2 + numbers[i % 4].size() < 16380; ++i) {
    body += ", " + numbers[i % 4];
  }
  body += "]}";
  HttpReply read = bare_router()->handle_post_body(head, body);
  EXPECT_EQ(read.status, 400);
  EXPECT_NE(read.body.find("Missing field: call"), std::string::npos) << read.body;

  for (const char* bad : {"Infe9", "-Infe9", "NaNe5", "NaN.5", "Inf.5e3"}) {
    std::string qso = std::string(R"({"call": "JA1ABC", "mode": "FM", "satellite": "AO-91", )") +
                      R"("uplinkHz": )" + bad + R"(, "downlinkHz": 145960000})";
    HttpReply refused = bare_router()->handle_post_body(head, qso);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("line 1 column"), std::string::npos) << refused.body;
  }
}

}  // namespace
}  // namespace kavrel
