// Socket side of the HTTP service: accept loop and per-connection threads on Boost.Asio.
// The request logic lives in http_frame.cpp; this file only moves bytes, and guards the
// process against peers that hold connections open or open too many.
#include "http/listener.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "http/reply.h"
#include "http/request_head.h"
#include "http/router.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/socket_wait.h"

namespace kavrel::http {
using namespace kavrel::platform;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Pause of the accept loop after a failed accept (out of descriptors or memory): the pending
// connection stays queued, and trying again at once would only spin.
constexpr auto ACCEPT_BACK_OFF = std::chrono::milliseconds(100);

// A console line printed at most once a second, however many threads ask for it: a flood of
// connections must not become a flood of lines.
class OccasionalLine {
 public:
  void print(const std::string& line) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (printed_ && now - last_ < std::chrono::seconds(1)) return;
      printed_ = true;
      last_ = now;
    }
    console_out(line);
  }

 private:
  std::mutex mutex_;
  bool printed_ = false;
  Clock::time_point last_{};
};

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// What the accept loop and every connection thread share. Held by shared pointers, so that it
// (and the io_context that the connection sockets belong to) outlives the listener object
// while detached connection threads still run.
struct Service {
  asio::io_context io;
  std::shared_ptr<const Router> router;  // routes registered before start; only read here
  std::chrono::milliseconds deadline;
  std::size_t max_connections;
  std::atomic<std::size_t> open_connections{0};
  OccasionalLine late_line, full_line, thread_line, accept_line;
};

struct Connection {
  std::shared_ptr<Service> service;  // declared first: outlives the socket
  tcp::socket socket;
  Clock::time_point deadline;
};

enum class ReadResult { data, closed, late };

// One read of whatever has arrived, waiting no later than the connection's deadline.
ReadResult read_before_deadline(Connection& c, char* data, std::size_t size, std::size_t& n) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - Clock::now());
  if (left.count() <= 0) return ReadResult::late;
  switch (platform::wait_readable(c.socket.native_handle(), left)) {
    case platform::SocketWait::timed_out: return ReadResult::late;
    case platform::SocketWait::failed: return ReadResult::closed;
    case platform::SocketWait::readable: break;
  }
  boost::system::error_code ec;
  n = c.socket.read_some(asio::buffer(data, size), ec);
  return (ec || n == 0) ? ReadResult::closed : ReadResult::data;
}

// Writes a reply's bytes to the socket (a large body in pieces). On failure ec is set, or the
// description of a body that could not be read is returned.
std::string write_reply_bytes(tcp::socket& socket, const HttpReply& reply,
                              boost::system::error_code& ec) {
  try {
    write_reply(reply, [&](std::string_view bytes) {
      asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    });
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Sends one reply: the request log line first, then the bytes. A failed write is reported and
// answered by a 500 reply in its place; when that fails as well the connection is dropped. A
// body that cannot be read after its head went out is reported, and the connection dropped.
void send_reply(tcp::socket& socket, const std::string& request_line, const HttpReply& reply) {
  log_request_line(request_line, reply.status);
  boost::system::error_code ec;
  const std::string read_error = write_reply_bytes(socket, reply, ec);
  if (!read_error.empty()) {
    console_out("[KAVREL LOG SERVER ERROR] " + read_error);
    return;
  }
  if (!ec) return;
  console_out("[KAVREL LOG SERVER ERROR] " + ec.message());
  HttpReply fallback = error_reply(500, ec.message());
  log_request_line(request_line, fallback.status);
  asio::write(socket, asio::buffer(serialize_reply(fallback)), ec);
  if (ec) console_err("Exception occurred during processing of request: " + ec.message());
}

// The HTTP layer's own error reply: its log line, then the page.
void send_layer_error(tcp::socket& socket, const std::string& request_line, int status,
                      const std::string& message, bool send_body = true) {
  console_out("[KAVREL HTTP] code " + std::to_string(status) + ", message " + message);
  send_reply(socket, request_line, layer_error_reply(status, message, send_body));
}

// A request that was not complete at the deadline: dropped unanswered, no route runs.
void drop_late(Connection& c) {
  c.service->late_line.print("[KAVREL HTTP] No complete request within " +
                             duration_text(c.service->deadline) + ": connection closed");
}

void handle_connection(Connection& c) {
  tcp::socket& socket = c.socket;

  // Head: read until the blank line (at most MAX_HEAD_BYTES).
  std::string buffer;
  std::optional<std::size_t> head_end;
  char chunk[4096];
  while (!(head_end = find_head_end(buffer))) {
    if (buffer.size() > MAX_HEAD_BYTES) {
      send_layer_error(socket, "", 431, "Request Header Fields Too Large");
      return;
    }
    std::size_t n = 0;
    const ReadResult r = read_before_deadline(c, chunk, sizeof chunk, n);
    if (r == ReadResult::late) return drop_late(c);
    if (r == ReadResult::closed) {
      // Peer closed before a whole head: nothing to answer unless bytes came.
      if (buffer.find_first_not_of("\r\n") == std::string::npos) return;
      break;
    }
    buffer.append(chunk, n);
  }
  std::string head_text = head_end ? buffer.substr(0, *head_end) : buffer;
  std::string body = head_end ? buffer.substr(*head_end) : std::string();

  HeadError head_error{};
  std::string request_line;
  std::optional<RequestHead> head = parse_request_head(head_text, head_error, request_line);
  if (!head) {
    send_layer_error(socket, request_line, head_error.status, head_error.message);
    return;
  }
  if (head->method == "GET") {
    send_reply(socket, head->request_line, c.service->router->handle_get(*head));
    return;
  }
  if (head->method != "POST") {
    send_layer_error(socket, head->request_line, 501, "Unsupported method ('" + head->method + "')",
                     head->method != "HEAD");
    return;
  }

  PostPlan plan = c.service->router->plan_post(*head);
  if (plan.reply) {
    send_reply(socket, head->request_line, *plan.reply);
    return;
  }
  // Exactly the declared number of bytes, or fewer when the peer closes first.
  if (body.size() > plan.body_length) body.resize(plan.body_length);
  while (body.size() < plan.body_length) {
    std::size_t want = std::min(sizeof chunk, plan.body_length - body.size());
    std::size_t n = 0;
    const ReadResult r = read_before_deadline(c, chunk, want, n);
    if (r == ReadResult::late) return drop_late(c);
    if (r == ReadResult::closed) break;
    body.append(chunk, n);
  }
  send_reply(socket, head->request_line, c.service->router->handle_post_body(*head, body));
}

// Hands an accepted connection to a thread of its own, or closes it when the server is full or
// no thread can be started; the server goes on in every case.
void serve(const std::shared_ptr<Service>& service, tcp::socket socket, Clock::time_point accepted) {
  boost::system::error_code ignored;
  if (service->open_connections.load() >= service->max_connections) {
    socket.close(ignored);
    service->full_line.print("[KAVREL HTTP] " + std::to_string(service->max_connections) +
                             " connections open: new connections are closed");
    return;
  }
  ++service->open_connections;
  auto connection = std::make_shared<Connection>(
      Connection{service, std::move(socket), accepted + service->deadline});
  try {
    std::thread([connection] {
      platform::set_thread_name("KavrelLogRequest");
      handle_connection(*connection);
      boost::system::error_code ignored;
      connection->socket.close(ignored);
      --connection->service->open_connections;
    }).detach();
  } catch (const std::exception& e) {
    // Out of threads or memory: this connection goes unanswered, the next ones may fare better.
    connection->socket.close(ignored);
    --service->open_connections;
    service->thread_line.print(std::string("[KAVREL HTTP] Cannot start a request thread (") +
                               e.what() + "): connection closed");
  }
}

std::runtime_error listen_error(unsigned short port, const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return std::runtime_error("TCP port " + std::to_string(port) +
                              " is already in use: another program holds it");
  }
  return std::runtime_error("Cannot open TCP port " + std::to_string(port) + ": " + ec.message());
}

}  // namespace

struct KavrelLogHttpServer::Impl {
  std::shared_ptr<Service> service;  // declared first: its io_context outlives the acceptor
  tcp::acceptor acceptor;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> loop_running{false};
  std::thread thread;

  explicit Impl(std::shared_ptr<Service> s) : service(std::move(s)), acceptor(service->io) {}

  void accept_loop() {
    platform::set_thread_name("KavrelLogHttpServer");
    asio::io_context& io = service->io;
    // Accept with a half-second step so that a stop request is seen promptly.
    std::optional<tcp::socket> accepted;
    boost::system::error_code accept_error;
    bool pending = false;
    while (!stop_requested) {
      if (!pending) {
        pending = true;
        acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
          pending = false;
          if (ec) accept_error = ec;
          else accepted.emplace(std::move(s));
        });
      }
      io.restart();
      io.run_for(std::chrono::milliseconds(500));
      if (accepted) {
        tcp::socket socket = std::move(*accepted);
        accepted.reset();
        serve(service, std::move(socket), Clock::now());
      } else if (accept_error) {
        service->accept_line.print("[KAVREL HTTP] Cannot accept a connection (" +
                                   accept_error.message() + "): trying again");
        accept_error.clear();
        std::this_thread::sleep_for(ACCEPT_BACK_OFF);
      }
    }
    boost::system::error_code ignored;
    acceptor.cancel(ignored);
    io.restart();
    io.poll();  // let the cancelled accept complete while its captures are alive
    loop_running = false;
  }
};

KavrelLogHttpServer::KavrelLogHttpServer(const std::string& host, unsigned short port,
                                         std::shared_ptr<const Router> router,
                                         std::chrono::milliseconds request_deadline,
                                         std::size_t max_connections) {
  auto service = std::make_shared<Service>();
  service->router = std::move(router);
  service->deadline = request_deadline;
  service->max_connections = max_connections;
  impl_ = std::make_unique<Impl>(std::move(service));

  // Asio's own exceptions carry its source location; the console gets the description only.
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) throw std::runtime_error("Invalid listen address '" + host + "': " + ec.message());
  const tcp::endpoint endpoint(address, port);
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    if (const int error = platform::set_listen_address_options(acceptor.native_handle())) {
      ec = boost::system::error_code(error, boost::asio::error::get_system_category());
    }
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(5, ec);
  if (ec) throw listen_error(port, ec);
}

KavrelLogHttpServer::~KavrelLogHttpServer() { shutdown(); }

unsigned short KavrelLogHttpServer::port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void KavrelLogHttpServer::start() {
  if (impl_->loop_running) return;
  impl_->stop_requested = false;
  impl_->loop_running = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

bool KavrelLogHttpServer::running() const { return impl_->loop_running; }

void KavrelLogHttpServer::shutdown() {
  impl_->stop_requested = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace kavrel::http
