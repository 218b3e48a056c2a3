// Tests of the HTTP listener's connection guards, in process on 127.0.0.1 with a port picked by
// the system (never 5000) and short deadlines: late requests are dropped unanswered, the
// connection cap closes newcomers at once, and a taken port is reported by number.
#include "http/listener.h"
#include "http/router.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A client socket connected to 127.0.0.1:port; closed with the object.
struct Client {
  explicit Client(unsigned short port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd); }
  void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True once the server has closed or answered: a read would not block.
  bool readable_within(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // Everything up to the server's close (or the limit).
  std::string read_to_close(std::chrono::milliseconds limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    char buf[4096];
    while (readable_within(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()))) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got + "<still open>";
  }
  int fd = -1;
  bool connected = false;
};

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
    ASSERT_TRUE(client.connected);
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
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const unsigned short port = ntohs(addr.sin_port);

  try {
    KavrelLogHttpServer server("127.0.0.1", port, test_router());
    ADD_FAILURE() << "bound a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "TCP port " + std::to_string(port) + " is already in use: another program holds it");
  }
  ::close(holder);
}

}  // namespace
}  // namespace kavrel
