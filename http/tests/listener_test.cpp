// Tests of the HTTP listener's connection guards, in process on 127.0.0.1 with a port picked by
// the system (never 5000) and short deadlines: late requests are dropped unanswered, the
// connection cap closes newcomers at once, and a taken port is reported by number.
#include "http/listener.h"
#include "http/router.h"
#include "test_support/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavrel {
using namespace kavrel::http;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GET /health and POST /satlog, each answering 200 once its request is whole.
std::shared_ptr<const Router> test_router() {
  auto router = std::make_shared<Router>();
  router->get("/health", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{}"}; });
  router->post("/satlog", [](const RequestHead&, std::string_view body) {
    return HttpReply{200, JSON_CONTENT_TYPE, std::string(body)};
  });
  return router;
}

using Client = test_support::TcpClient;

TEST(HttpServerDeadline, RequestsNotCompleteAtTheDeadlineAreClosedUnanswered) {
  constexpr auto deadline = 400ms;
  KavrelLogHttpServer server("127.0.0.1", 0, test_router(), deadline);
  server.start();
  struct Row {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, 100 ms apart
    std::string reply_start;          // empty: closed without a byte
  } rows[] = {
      {"idle", {}, ""},
      {"head never ends", {"GET /health HTTP/1.1\r\nHost: x\r\n"}, ""},
      {"body shorter than declared", {"POST /satlog HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"call\": "}, ""},
      // Each piece arrives well within any per-read wait; only the whole-request deadline ends it.
      {"head trickling in", std::vector<std::string>(12, "X-Slow: 1\r\n"), ""},
      {"body trickling in",
       {"POST /satlog HTTP/1.1\r\nContent-Length: 50\r\n\r\n", " ", " ", " ", " ", " ", " ", " ", " ", " ", " "},
       ""},
      {"slow but in time", {"GET /health HTTP/1.1\r\n", "\r\n"}, "HTTP/1.0 200 OK\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    const auto opened = Clock::now();
    for (const std::string& piece : row.pieces) {
      client.send(piece);
      if (client.readable_within(100ms)) break;
    }
    const std::string got = client.read_to_close(3s);
    const auto closed_after = Clock::now() - opened;
    if (row.reply_start.empty()) {
      EXPECT_EQ(got, "");
      EXPECT_GE(closed_after, deadline - 20ms);
      EXPECT_LT(closed_after, deadline + 500ms);
    } else {
      EXPECT_EQ(got.rfind(row.reply_start, 0), 0u) << got;
    }
  }
}

TEST(HttpServerCap, ConnectionsBeyondTheCapAreClosedAtOnce) {
  KavrelLogHttpServer server("127.0.0.1", 0, test_router(), 10s, 3);
  server.start();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  std::this_thread::sleep_for(200ms);  // all three accepted and waiting for their heads
  for (const auto& c : idle) EXPECT_FALSE(c->readable_within(0ms));

  Client extra(server.port());
  EXPECT_EQ(extra.read_to_close(1s), "");

  idle.pop_back();  // frees a place once the server sees the close
  std::string reply;
  for (int attempt = 0; attempt < 20 && reply.empty(); ++attempt) {
    Client health(server.port());
    health.send("GET /health HTTP/1.1\r\n\r\n");
    reply = health.read_to_close(1s);
    if (reply.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  for (const auto& c : idle) EXPECT_FALSE(c->readable_within(0ms));  // still served
}

TEST(HttpServerBind, ATakenPortIsNamedWithoutLibraryDetails) {
  // A listening socket of "another program" on a port picked by the system.
  test_support::PortHolder holder;
  const unsigned short port = holder.port();

  try {
    KavrelLogHttpServer server("127.0.0.1", port, test_router());
    ADD_FAILURE() << "bound a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "TCP port " + std::to_string(port) + " is already in use: another program holds it");
  }
}

}  // namespace
}  // namespace kavrel
