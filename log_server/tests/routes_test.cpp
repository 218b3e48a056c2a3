// The API's routes without sockets: which paths answer, and how a POST body is decoded before
// a route sees it.
#include <gtest/gtest.h>

#include <map>

#include "http/request_head.h"
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

http::RequestHead head_of(const std::string& text) {
  http::HeadError error{};
  std::string line;
  auto head = http::parse_request_head(text, error, line);
  EXPECT_TRUE(head.has_value()) << error.message;
  return head.value_or(http::RequestHead{});
}

// The routes with no settings and no recorder: enough for every request refused before either
// is used.
std::shared_ptr<const http::Router> bare_router() { return make_router(RouteContext{}); }

TEST(Routes, GetRoutesOnlyTheExactHealthPath) {
  EXPECT_EQ(bare_router()->handle_get(head_of("GET /health HTTP/1.1\r\n")).body,
            R"({"status": "ok", "service": "Kavrel Log Server"})");
  for (const char* path : {"/health/", "/health?x=1", "/?x=1", "/index.html", "/satlog", "/satresend",
                           "/satuploads/", "/satuploadsx?limit=1"}) {
    http::HttpReply reply = bare_router()->handle_get(head_of(std::string("GET ") + path + " HTTP/1.1\r\n"));
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, R"({"status": "error", "message": "Not found"})");
  }
}

// Only the constant replies run on the listener's I/O thread; every route that reads the
// logbook, the ledger or the settings waits for a route thread.
TEST(Routes, OnlyConstantRepliesRunInline) {
  const struct Row {
    const char* path;
    bool runs_inline;
  } rows[] = {
      {"/health", true},       {"/", true},           {"/logbook.js", true},
      {"/logbook-awards.js", true}, {"/satgrid?grid=FN31", false},
      {"/sataward", false},    {"/satuploads", false}, {"/satuploads?limit=1", false},
      {"/satconfirmations", false}, {"/health?x=1", false}, {"/nowhere", false},
  };
  const auto router = bare_router();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(router->get_runs_inline(head_of(std::string("GET ") + row.path + " HTTP/1.1\r\n")), row.runs_inline);
  }
}

// The page names the project's version (CMake's project(VERSION)), so that an operator can tell
// which server answers.
TEST(Routes, LogbookPageShowsTheProjectVersion) {
  http::HttpReply reply = bare_router()->handle_get(head_of("GET / HTTP/1.1\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(std::string("<small id=\"version\">Kavrel ") + KAVREL_PROJECT_VERSION + "</small>"),
            std::string::npos);
}

TEST(Routes, BodiesThatAreNotAJsonObjectAre400) {
  http::RequestHead head = head_of("POST /satlog HTTP/1.1\r\n");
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
    http::HttpReply reply = bare_router()->handle_post_body(head, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_NE(reply.body.find(c.message_start), std::string::npos) << reply.body;
  }
  EXPECT_EQ(bare_router()->handle_post_body(head, "{\"call\": ").status, 400);
  EXPECT_EQ(bare_router()->handle_post_body(head, "\xEF\xBB\xBF{}").status, 400);
}

TEST(Routes, FullBodyOfExtremeNumbersIsReadAndNonJsonNumbersRefused) {
  http::RequestHead head = head_of("POST /satlog HTTP/1.1\r\n");
  const std::string numbers[] = {"1.3331113333351111e-333", "0." + std::string(2000, '0') + "1",
                                 "0." + std::string(60, '0') + "1e-300", "-1e-400"};
  std::string body = "{\"x\": [0";
  for (std::size_t i = 0; body.size() + 2 + numbers[i % 4].size() < 16380; ++i) {
    body += ", " + numbers[i % 4];
  }
  body += "]}";
  http::HttpReply read = bare_router()->handle_post_body(head, body);
  EXPECT_EQ(read.status, 400);
  EXPECT_NE(read.body.find("Missing field: call"), std::string::npos) << read.body;

  for (const char* bad : {"Infe9", "-Infe9", "NaNe5", "NaN.5", "Inf.5e3"}) {
    std::string qso = std::string(R"({"call": "JA1ABC", "mode": "FM", "satellite": "AO-91", )") +
                      R"("uplinkHz": )" + bad + R"(, "downlinkHz": 145960000})";
    http::HttpReply refused = bare_router()->handle_post_body(head, qso);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("line 1 column"), std::string::npos) << refused.body;
  }
}

// The page runs only the scripts this server sends (/logbook.js first): no script in the page itself,
// and headers that keep it out of every frame and scripts to this server's own.
TEST(Routes, TheLogbookPageRunsOnlyItsOwnScriptAndCannotBeFramed) {
  const http::HttpReply page = bare_router()->handle_get(head_of("GET / HTTP/1.1\r\n"));
  const http::HttpReply script = bare_router()->handle_get(head_of("GET /logbook.js HTTP/1.1\r\n"));
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(script.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(script.content_type, "application/javascript; charset=utf-8");
  EXPECT_NE(script.body.find("fetch(path, options)"), std::string::npos);

  std::vector<std::string> tags;
  for (std::size_t at = page.body.find("<script"); at != std::string::npos; at = page.body.find("<script", at + 1)) {
    const std::size_t end = page.body.find("</script>", at);
    ASSERT_NE(end, std::string::npos);
    tags.push_back(page.body.substr(at, end + 9 - at));
  }
  ASSERT_GE(tags.size(), 2u);  // logbook.js and logbook-awards.js at least
  EXPECT_EQ(tags[0], R"(<script src="/logbook.js"></script>)");
  std::vector<http::HttpReply> scripts = {page, script};
  for (std::size_t i = 1; i < tags.size(); ++i) {
    // Each further one: <script src="/logbook-NAME.js" defer></script>, served by this server.
    const std::string head = R"(<script src="/logbook-)", tail = R"(.js" defer></script>)";
    ASSERT_TRUE(tags[i].size() > head.size() + tail.size() && tags[i].starts_with(head) && tags[i].ends_with(tail)) << tags[i];
    const std::string src = tags[i].substr(13, tags[i].size() - 13 - 17);
    scripts.push_back(bare_router()->handle_get(head_of("GET " + src + " HTTP/1.1\r\n")));
    EXPECT_EQ(scripts.back().status, 200) << src;
    EXPECT_EQ(scripts.back().content_type, "application/javascript; charset=utf-8") << src;
  }
  EXPECT_EQ(page.body.find("http-equiv"), std::string::npos);  // the policy is a header, not a meta tag

  for (const http::HttpReply* reply = scripts.data(); reply != scripts.data() + scripts.size(); ++reply) {
    std::map<std::string, std::string> headers(reply->headers.begin(), reply->headers.end());
    const std::string& policy = headers["Content-Security-Policy"];
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    const std::size_t from = policy.find("script-src");
    const std::string scripts = policy.substr(from, policy.find(';', from) - from);
    EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(headers["X-Frame-Options"], "DENY");
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(headers["Referrer-Policy"], "no-referrer");
  }
}

}  // namespace
}  // namespace kavrel::log_server
