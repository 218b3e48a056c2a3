// Tests of the HTTP listener's connection handling, in process on 127.0.0.1 with a port picked by
// the system (never 5000) and short deadlines: late requests and bodies are dropped unanswered,
// newcomers at the cap and beyond an address's share push out the oldest unfinished request or
// are closed at once, a burst waits in the listen queue, slow routes hold
// up no one else, a body read in pieces arrives whole or stops at a failed write or read,
// shutdown closes everything, and a taken port is reported by number.
#include "http/listener.h"
#include "http/router.h"
#include "http/spooled_body.h"
#include "test_support/console_recording.h"
#include "test_support/tcp_client.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavrel::http {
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

// Where route handlers wait until the test opens it. Opened at the latest by an OpenAtExit
// declared after the server, so that a test failing early does not leave shutdown waiting.
class Gate {
 public:
  void wait() const { opened_.wait(); }
  void open() {
    if (!open_.exchange(true)) promise_.set_value();
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::atomic<bool> open_{false};
};
struct OpenAtExit {
  Gate& gate;
  ~OpenAtExit() { gate.open(); }
};

// A request sent in pieces, 100 ms apart (until the server answers or closes).
struct PiecesRow {
  const char* name;
  std::vector<std::string> pieces;
  std::string reply_start;  // empty: closed without a byte, within `limit` of the first piece
};

void expect_pieces_answered(const KavrelLogHttpServer& server, const std::vector<PiecesRow>& rows,
                            std::chrono::milliseconds limit) {
  for (const PiecesRow& row : rows) {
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
      EXPECT_GE(closed_after, limit - 20ms);
      EXPECT_LT(closed_after, limit + 500ms);
    } else {
      EXPECT_EQ(got.rfind(row.reply_start, 0), 0u) << got;
    }
  }
}

TEST(HttpServerDeadline, RequestsNotCompleteAtTheDeadlineAreClosedUnanswered) {
  constexpr auto deadline = 400ms;
  KavrelLogHttpServer server("127.0.0.1", 0, test_router(), deadline);
  server.start();
  const std::vector<PiecesRow> rows = {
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
  expect_pieces_answered(server, rows, deadline);
}

// A POST body has a time of its own from the end of its head, within the request's deadline: a
// body trickling in is closed unanswered when it runs out, however slowly its head came.
TEST(HttpServerDeadline, ABodyHasATimeOfItsOwnFromTheEndOfItsHead) {
  constexpr auto body_deadline = 400ms;
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, test_router(), 10s, KavrelLogHttpServer::MAX_CONNECTIONS,
                             body_deadline);
  server.start();
  const std::string head = "POST /satlog HTTP/1.1\r\nContent-Length: 12\r\n\r\n";
  // The head is the first piece (its last piece where it comes slowly).
  const std::vector<PiecesRow> rows = {
      {"body trickling in", {head, "{", " ", " ", " ", " ", " ", " ", " ", " ", " "}, ""},
      {"body in pieces within its time", {head, "{\"a\":", " 1", "    }"}, "HTTP/1.0 200 OK\r\n"},
      {"slow head, then its body at once",
       {"POST /satlog HTTP/1.1\r\n", "X-Slow: 1\r\n", "X-Slow: 2\r\n", "X-Slow: 3\r\n", "X-Slow: 4\r\n",
        "Content-Length: 12\r\n\r\n{\"a\": 1    }"},
       "HTTP/1.0 200 OK\r\n"},
  };
  expect_pieces_answered(server, rows, body_deadline);
  server.shutdown();
  EXPECT_NE(console.out().find("[KAVREL HTTP] No complete request body within 400 ms of its head: connection closed\n"),
            std::string::npos)
      << console.out();
}

// A connection from another host on the LAN (a loopback address of its own, as each address holds
// at most half the places) that has sent a whole POST head and waits for its body.
std::unique_ptr<Client> client_in_body(unsigned short port, const std::string& from) {
  auto client = std::make_unique<Client>(port, from);
  client->send("POST /satlog HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
  return client;
}

std::string health_reply(unsigned short port, const std::string& from = "127.0.0.1") {
  Client health(port, from);
  health.send("GET /health HTTP/1.1\r\n\r\n");
  return health.read_to_close(2s);
}

// POST /satlog waits at the gate (its request whole, being served) and then answers 200.
std::shared_ptr<const Router> gated_router(Gate& gate, std::atomic<int>& waiting) {
  auto router = std::make_shared<Router>();
  router->get("/health", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{}"}; });
  router->post("/satlog", [&](const RequestHead&, std::string_view) {
    ++waiting;
    gate.wait();
    return HttpReply{200, JSON_CONTENT_TYPE, "{\"slow\": true}"};
  });
  return router;
}

std::unique_ptr<Client> whole_request(unsigned short port, const std::string& from) {
  auto client = std::make_unique<Client>(port, from);
  client->send("POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  return client;
}

bool reached(const std::atomic<int>& count, int wanted) {
  for (int i = 0; i < 200 && count < wanted; ++i) std::this_thread::sleep_for(10ms);
  return count == wanted;
}

// At the cap each newcomer takes the place of the connection that has waited longest for its
// whole request, whether it waits for its head or for its body; a connection whose request is
// whole (its route running) is never pushed out.
TEST(HttpServerCap, ANewcomerPushesOutTheConnectionWaitingLongestForItsWholeRequest) {
  Gate gate;
  std::atomic<int> waiting{0};
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, gated_router(gate, waiting), 10s, 3);
  OpenAtExit open_at_exit{gate};
  server.start();
  std::vector<std::unique_ptr<Client>> held;
  held.push_back(client_in_body(server.port(), "127.0.0.2"));
  std::this_thread::sleep_for(100ms);  // accepted in this order
  held.push_back(std::make_unique<Client>(server.port(), "127.0.0.3"));
  std::this_thread::sleep_for(100ms);
  held.push_back(whole_request(server.port(), "127.0.0.4"));
  ASSERT_TRUE(reached(waiting, 1));
  for (const auto& c : held) EXPECT_FALSE(c->readable_within(0ms));

  // Newcomers, each held open: first the one in its body goes, then the idle ones, oldest first.
  const char* const newcomers[] = {"127.0.0.5", "127.0.0.6", "127.0.0.7"};
  const std::size_t pushed_out[] = {0, 1, 3};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(newcomers[i]);
    held.push_back(std::make_unique<Client>(server.port(), newcomers[i]));
    EXPECT_EQ(held[pushed_out[i]]->read_to_close(1s), "");
    std::this_thread::sleep_for(100ms);
  }
  for (std::size_t i : {2, 4, 5}) EXPECT_FALSE(held[i]->readable_within(0ms)) << i;
  EXPECT_EQ(health_reply(server.port(), "127.0.0.8").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);  // in 4's place
  EXPECT_EQ(held[4]->read_to_close(1s), "");
  gate.open();
  EXPECT_NE(held[2]->read_to_close(2s).find("{\"slow\": true}"), std::string::npos);
  server.shutdown();
  EXPECT_NE(console.out().find("[KAVREL HTTP] 3 connections open: the one waiting longest for its request is closed\n"),
            std::string::npos)
      << console.out();
}

TEST(HttpServerCap, WithEveryRequestWholeNewcomersAreClosedAtOnce) {
  Gate gate;
  std::atomic<int> waiting{0};
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, gated_router(gate, waiting), 10s, 3);
  OpenAtExit open_at_exit{gate};
  server.start();
  std::vector<std::unique_ptr<Client>> busy;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) busy.push_back(whole_request(server.port(), from));
  ASSERT_TRUE(reached(waiting, 3));  // all three whole, their routes running

  Client extra(server.port(), "127.0.0.5");
  EXPECT_EQ(extra.read_to_close(1s), "");
  for (const auto& c : busy) EXPECT_FALSE(c->readable_within(0ms));
  gate.open();
  for (const auto& c : busy) EXPECT_NE(c->read_to_close(2s).find("{\"slow\": true}"), std::string::npos);
  server.shutdown();
  EXPECT_NE(console.out().find("[KAVREL HTTP] 3 connections open: new connections are closed\n"), std::string::npos)
      << console.out();
}

// One address holds at most half the places: beyond them, a newcomer from it takes the place of
// its own connection waiting longest (though places are free), or is closed at once when all of
// its requests are whole; another address is served beside it all along.
TEST(HttpServerCap, AnAddressHoldsAtMostHalfThePlaces) {
  Gate gate;
  std::atomic<int> waiting{0};
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, gated_router(gate, waiting), 10s, 4);
  OpenAtExit open_at_exit{gate};
  server.start();
  std::vector<std::unique_ptr<Client>> own;
  own.push_back(client_in_body(server.port(), "127.0.0.1"));
  std::this_thread::sleep_for(100ms);
  own.push_back(client_in_body(server.port(), "127.0.0.1"));
  std::this_thread::sleep_for(100ms);
  own.push_back(std::make_unique<Client>(server.port(), "127.0.0.1"));
  EXPECT_EQ(own[0]->read_to_close(1s), "");
  EXPECT_FALSE(own[1]->readable_within(100ms));
  EXPECT_FALSE(own[2]->readable_within(0ms));
  EXPECT_EQ(health_reply(server.port(), "127.0.0.2").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

  // Another address with its two places held by whole requests: its next connection is closed
  // at once, though the one still waiting for its body from the first is pushed out for /health.
  std::vector<std::unique_ptr<Client>> whole;
  whole.push_back(whole_request(server.port(), "127.0.0.3"));
  whole.push_back(whole_request(server.port(), "127.0.0.3"));
  ASSERT_TRUE(reached(waiting, 2));
  Client refused(server.port(), "127.0.0.3");
  EXPECT_EQ(refused.read_to_close(1s), "");
  EXPECT_EQ(health_reply(server.port(), "127.0.0.2").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(own[1]->read_to_close(1s), "");
  gate.open();
  for (const auto& c : whole) EXPECT_NE(c->read_to_close(2s).find("{\"slow\": true}"), std::string::npos);
  server.shutdown();
  const std::string out = console.out();
  EXPECT_NE(out.find("[KAVREL HTTP] 127.0.0.1 holds 2 connections, its share: the one of them waiting longest "
                     "for its request is closed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[KAVREL HTTP] 127.0.0.3 holds 2 connections, its share: its new connections are closed\n"),
            std::string::npos)
      << out;
}

TEST(HttpServerCap, TheCapLeavesDescriptorsForTheRestOfTheProcess) {
  struct Row {
    std::optional<std::uint64_t> limit;
    std::size_t cap;
  } rows[] = {
      {std::nullopt, 256},      // no limit known
      {1048576, 256},
      {1024, 256},
      {320, 256},
      {300, 236},
      {200, 136},
      {128, 64},
      {127, 63},                // below twice the reserve: half of it
      {64, 32},
      {3, 1},
      {1, 1},
      {0, 1},                   // never nothing at all
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit ? std::to_string(*row.limit) : "none");
    EXPECT_EQ(connection_cap(256, row.limit), row.cap);
  }
}

// A request the guard refuses gets the guard's reply at once: its body is not waited for and no
// route runs.
TEST(HttpServerGuard, ARefusedRequestIsAnsweredBeforeItsBodyAndRoutesNothing) {
  std::atomic<int> routed{0};
  auto router = std::make_shared<Router>();
  router->post("/satlog", [&](const RequestHead&, std::string_view) {
    ++routed;
    return HttpReply{200, JSON_CONTENT_TYPE, "{}"};
  });
  router->guard([](const RequestHead& head) -> std::optional<HttpReply> {
    if (head.field("Host") == "evil.example") return error_reply(421, "Host not allowed");
    return std::nullopt;
  });
  KavrelLogHttpServer server("127.0.0.1", 0, router, 10s);
  server.start();
  Client refused(server.port());
  refused.send("POST /satlog HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 100\r\n\r\n{");
  const std::string reply = refused.read_to_close(2s);
  EXPECT_EQ(reply.rfind("HTTP/1.0 421 Misdirected Request\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"({"status": "error", "message": "Host not allowed"})"), std::string::npos) << reply;

  Client served(server.port());
  served.send("POST /satlog HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(served.read_to_close(2s).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  server.shutdown();
  EXPECT_EQ(routed.load(), 1);
}

// A burst of connections far beyond a small listen backlog is held by the system until the
// accept loop takes it: none waits out a SYN retry (Linux) or is refused (Windows).
TEST(HttpServerBacklog, ABurstWaitsInTheListenQueue) {
  namespace asio = boost::asio;
  constexpr int burst = 64;
  KavrelLogHttpServer server("127.0.0.1", 0, test_router());  // not accepting yet
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  int connected = 0;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port());
  for (int i = 0; i < burst; ++i) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    sockets.back()->async_connect(endpoint, [&](boost::system::error_code ec) { connected += !ec; });
  }
  io.run_for(500ms);
  EXPECT_EQ(connected, burst);

  server.start();
  int answered = 0;
  std::vector<std::string> replies(burst);
  for (int i = 0; i < burst; ++i) {
    asio::write(*sockets[i], asio::buffer(std::string("GET /health HTTP/1.1\r\n\r\n")));
    asio::async_read(*sockets[i], asio::dynamic_buffer(replies[i]),
                     [&, i](boost::system::error_code, std::size_t) {
                       answered += replies[i].rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
                     });
  }
  io.restart();
  io.run_for(2s);
  EXPECT_EQ(answered, burst);
}

// Routes that wait (for the logbook, say) neither stop other requests from being read and
// answered, nor count against the deadline, which covers delivering the request only.
TEST(HttpServerRoutes, SlowRoutesHoldUpNoOtherRequest) {
  constexpr auto deadline = 300ms;
  constexpr int slow = 4;  // more than there are I/O threads
  Gate gate;
  std::atomic<int> waiting{0};
  auto router = std::make_shared<Router>();
  router->get("/health", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{}"}; });
  router->post("/satlog", [&](const RequestHead&, std::string_view) {
    ++waiting;
    gate.wait();
    return HttpReply{200, JSON_CONTENT_TYPE, "{\"slow\": true}"};
  });
  KavrelLogHttpServer server("127.0.0.1", 0, router, deadline);
  OpenAtExit open_at_exit{gate};
  server.start();

  std::vector<std::unique_ptr<Client>> slow_clients;
  for (int i = 0; i < slow; ++i) {
    slow_clients.push_back(std::make_unique<Client>(server.port()));
    slow_clients.back()->send("POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  }
  for (int i = 0; i < 100 && waiting < slow; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting.load(), slow);

  Client health(server.port());
  health.send("GET /health HTTP/1.1\r\n\r\n");
  const std::string reply = health.read_to_close(1s);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  Client late(server.port());
  late.send("GET /health HTTP/1.1\r\n");
  EXPECT_EQ(late.read_to_close(deadline + 500ms), "");

  std::this_thread::sleep_for(deadline);  // the slow requests are now past the deadline
  gate.open();
  for (const auto& c : slow_clients) {
    const std::string got = c->read_to_close(1s);
    EXPECT_NE(got.find("{\"slow\": true}"), std::string::npos) << got;
  }
}

// With every route thread held by a slow route (and more requests queued behind them), a GET
// route registered inline is answered at once on the I/O thread, still behind the guard and with
// its request line, and so are the refusals made from the head alone; a plain GET route waits for
// a route thread.
TEST(HttpServerRoutes, InlineRoutesAnswerWhileEveryRouteThreadIsBusy) {
  constexpr int slow = static_cast<int>(KavrelLogHttpServer::ROUTE_THREADS) + 4;
  Gate gate;
  std::atomic<int> waiting{0};
  auto router = std::make_shared<Router>();
  router->get_inline("/health", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{\"inline\": 1}"}; });
  router->get("/plain", [](const RequestHead&) { return HttpReply{200, JSON_CONTENT_TYPE, "{\"plain\": 1}"}; });
  router->post("/satlog", [&](const RequestHead&, std::string_view) {
    ++waiting;
    gate.wait();
    return HttpReply{200, JSON_CONTENT_TYPE, "{}"};
  });
  router->guard([](const RequestHead& head) -> std::optional<HttpReply> {
    if (head.field("Host") == "evil.example") return error_reply(421, "Host not allowed");
    return std::nullopt;
  });
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, router, 10s);
  OpenAtExit open_at_exit{gate};
  server.start();

  std::vector<std::unique_ptr<Client>> slow_clients;
  for (int i = 0; i < slow; ++i) {
    slow_clients.push_back(std::make_unique<Client>(server.port()));
    slow_clients.back()->send("POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  }
  const int threads = static_cast<int>(KavrelLogHttpServer::ROUTE_THREADS);
  for (int i = 0; i < 200 && waiting < threads; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting.load(), threads);

  struct Row {
    const char* request;
    std::string reply_start;  // empty: nothing while the route threads are busy
    const char* body;
  } rows[] = {
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.0 200 OK\r\n", "{\"inline\": 1}"},
      {"GET /health HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.0 421 Misdirected Request\r\n",
       R"({"status": "error", "message": "Host not allowed"})"},
      {"POST /satlog HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n",
       R"({"status": "error", "message": "Empty request body"})"},
      {"PUT /health HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n", "Unsupported method ('PUT')"},
      {"GET /plain HTTP/1.1\r\n\r\n", "", ""},
  };
  std::vector<std::unique_ptr<Client>> waiting_clients;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    auto client = std::make_unique<Client>(server.port());
    client->send(row.request);
    if (row.reply_start.empty()) {
      EXPECT_FALSE(client->readable_within(300ms));
      waiting_clients.push_back(std::move(client));
      continue;
    }
    const std::string reply = client->read_to_close(2s);
    EXPECT_EQ(reply.rfind(row.reply_start, 0), 0u) << reply;
    EXPECT_NE(reply.find(row.body), std::string::npos) << reply;
  }
  EXPECT_NE(console.out().find("[KAVREL HTTP] \"GET /health HTTP/1.1\" 200 -\n"), std::string::npos)
      << console.out();

  gate.open();
  for (const auto& c : waiting_clients) {
    const std::string got = c->read_to_close(2s);
    EXPECT_NE(got.find("{\"plain\": 1}"), std::string::npos) << got;
  }
}

// A reply made on the I/O thread goes out as far as the socket takes it at once, the rest
// asynchronously: small or far beyond any socket buffer, in a string or a body source, it
// arrives whole with its exact length.
TEST(HttpServerRoutes, InlineRepliesArriveWholeWhateverTheirSize) {
  struct Row {
    const char* name;
    std::size_t size;
    bool spooled;
  } rows[] = {
      {"small", 40, false},
      {"beyond the socket buffer", std::size_t{8} << 20, false},
      {"body source in pieces", 300001, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text(row.size, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 53);
    auto router = std::make_shared<Router>();
    router->get_inline("/big", [&](const RequestHead&) {
      HttpReply reply(200, JSON_CONTENT_TYPE, row.spooled ? "" : text);
      if (row.spooled) {
        auto body = std::make_shared<SpooledBody>(1000);
        body->append(text);
        reply.body_source = body;
      }
      return reply;
    });
    KavrelLogHttpServer server("127.0.0.1", 0, router);
    server.start();
    Client client(server.port());
    client.send("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.readable_within(2s));
    std::this_thread::sleep_for(100ms);  // the socket's buffers fill before the client reads
    const std::string got = client.read_to_close(10s);
    const std::size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got.substr(0, 200);
    EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(row.size) + "\r\n"), std::string::npos);
    EXPECT_TRUE(got.substr(head_end + 4) == text) << "body of " << got.size() - head_end - 4 << " bytes";
  }
}

// A reply body of `size` generated bytes that counts its reads, fails the read numbered
// `failing_read` (from 1; 0: none), and marks its release.
class CountingBody : public BodySource {
 public:
  struct Record {
    std::atomic<int> reads{0};
    std::atomic<bool> released{false};
  };
  CountingBody(std::uint64_t size, int failing_read, Record& record)
      : size_(size), failing_read_(failing_read), record_(record) {}
  ~CountingBody() override { record_.released = true; }
  std::uint64_t size() const override { return size_; }
  std::size_t read(char* buffer, std::size_t capacity) override {
    if (++record_.reads == failing_read_) throw std::runtime_error("cannot read a temporary file: test");
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - given_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (given_ + i) % 26);
    given_ += n;
    return n;
  }

 private:
  std::uint64_t size_, given_ = 0;
  int failing_read_;
  Record& record_;
};

bool released_within(const CountingBody::Record& record, std::chrono::milliseconds limit) {
  for (const auto until = Clock::now() + limit; !record.released && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  return record.released;
}

// A large body goes out whole, after its head with the exact length, over the same connection.
TEST(HttpServerBodySource, ASpooledBodyArrivesWholeWithItsExactLength) {
  const std::string text = [] {
    std::string t(300001, ' ');
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('A' + i % 53);
    return t;
  }();
  auto router = std::make_shared<Router>();
  router->get("/big", [&](const RequestHead&) {
    auto body = std::make_shared<SpooledBody>(1000);  // spilled to a temporary file
    body->append(text);
    HttpReply reply(200, JSON_CONTENT_TYPE, "");
    reply.body_source = body;
    return reply;
  });
  KavrelLogHttpServer server("127.0.0.1", 0, router);
  server.start();
  Client client(server.port());
  client.send("GET /big HTTP/1.1\r\n\r\n");
  const std::string got = client.read_to_close(5s);
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(got.find("\r\nContent-Length: 300001\r\n"), std::string::npos);
  EXPECT_TRUE(got.substr(head_end + 4) == text) << "body of " << got.size() - head_end - 4 << " bytes";
}

// A peer that goes away mid-reply: the write fails, the failure is reported, and no further
// piece of the body is read.
TEST(HttpServerBodySource, AFailedWriteStopsReadingTheBody) {
  constexpr std::uint64_t size = std::uint64_t{256} << 20;  // far beyond any socket buffer
  CountingBody::Record record;
  auto router = std::make_shared<Router>();
  router->get("/big", [&](const RequestHead&) {
    HttpReply reply(200, JSON_CONTENT_TYPE, "");
    reply.body_source = std::make_shared<CountingBody>(size, 0, record);
    return reply;
  });
  test_support::ConsoleRecording console;
  KavrelLogHttpServer server("127.0.0.1", 0, router);
  server.start();
  {
    Client client(server.port());
    client.send("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.readable_within(2s));
  }  // closed with the reply unread
  ASSERT_TRUE(released_within(record, 10s));
  EXPECT_LT(static_cast<std::uint64_t>(record.reads) * ReplyPieces::PIECE, size / 4);
  EXPECT_NE(console.out().find("[KAVREL LOG SERVER ERROR] "), std::string::npos) << console.out();
}

// A body that cannot be read, before or after its head went out: the failure is reported and
// the connection dropped, with no bytes of a reply after the failed read.
TEST(HttpServerBodySource, AnUnreadableBodyIsReportedAndTheConnectionDropped) {
  struct Row {
    const char* name;
    int failing_read;
    bool head_sent;
  } rows[] = {
      {"first piece, with the head", 1, false},
      {"a later piece", 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CountingBody::Record record;
    auto router = std::make_shared<Router>();
    router->get("/big", [&](const RequestHead&) {
      HttpReply reply(200, JSON_CONTENT_TYPE, "");
      reply.body_source = std::make_shared<CountingBody>(std::uint64_t{1} << 20, row.failing_read, record);
      return reply;
    });
    test_support::ConsoleRecording console;
    KavrelLogHttpServer server("127.0.0.1", 0, router);
    server.start();
    Client client(server.port());
    client.send("GET /big HTTP/1.1\r\n\r\n");
    const std::string got = client.read_to_close(5s);
    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0) == 0, row.head_sent) << got.substr(0, 100);
    // Everything before the failed read, and nothing more: the head and whole pieces.
    const std::size_t head_end = got.find("\r\n\r\n");
    const std::size_t body_bytes = head_end == std::string::npos ? 0 : got.size() - head_end - 4;
    EXPECT_EQ(body_bytes, (row.failing_read - 1) * ReplyPieces::PIECE);
    EXPECT_EQ(record.reads.load(), row.failing_read);
    EXPECT_NE(console.out().find("[KAVREL LOG SERVER ERROR] cannot read a temporary file: test\n"),
              std::string::npos)
        << console.out();
    EXPECT_TRUE(released_within(record, 2s));
  }
}

// Shutdown waits for a route that is running, then closes every connection still open and the
// port; it leaves no thread behind.
TEST(HttpServerStop, ShutdownWaitsForRunningRoutesAndClosesEverything) {
  Gate gate;
  std::atomic<bool> entered{false}, finished{false};
  auto router = std::make_shared<Router>();
  router->post("/satlog", [&](const RequestHead&, std::string_view) {
    entered = true;
    gate.wait();
    finished = true;
    return HttpReply{200, JSON_CONTENT_TYPE, "{}"};
  });
  KavrelLogHttpServer server("127.0.0.1", 0, router);
  OpenAtExit open_at_exit{gate};
  server.start();
  const unsigned short port = server.port();
  Client idle(port);
  idle.send("GET /hea");
  Client busy(port);
  busy.send("POST /satlog HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  for (int i = 0; i < 100 && !entered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered);

  auto stopped = std::async(std::launch::async, [&] { server.shutdown(); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);  // the route still runs
  gate.open();
  ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(server.running());
  EXPECT_EQ(idle.read_to_close(1s), "");  // closed, unanswered
  EXPECT_TRUE(busy.readable_within(1s));  // answered or closed, not left open
  EXPECT_FALSE(Client(port).connected());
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
}  // namespace kavrel::http
