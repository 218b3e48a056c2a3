// Socket side of the HTTP service: accept loop and per-connection threads on Boost.Asio.
// The request logic lives in http_frame.cpp; this file only moves bytes.
#include "server/http_server.h"

#include <boost/asio.hpp>

#include <algorithm>

#include "platform/platform.h"
#include "server/console.h"
#include "server/http_frame.h"
#include "server/http_head.h"

namespace kavrel {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  DWORD ms = static_cast<DWORD>(timeout.count());
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

// Sends one reply: the request log line first, then the bytes. A failed write is reported and
// answered by a 500 reply in its place; when that fails as well the connection is dropped.
void send_reply(tcp::socket& socket, const std::string& request_line, const HttpReply& reply) {
  log_request_line(request_line, reply.status);
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(serialize_reply(reply)), ec);
  if (!ec) return;
  console_out("[KAVREL LOG SERVER ERROR] " + ec.message());
  HttpReply fallback = json_reply(500, {{"status", "error"}, {"message", ec.message()}});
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

void handle_connection(tcp::socket socket, std::shared_ptr<const RouteContext> ctx) {
  platform::set_thread_name("KavrelLogRequest");
  set_receive_timeout(socket, KavrelLogHttpServer::READ_TIMEOUT);
  boost::system::error_code ec;

  // Head: read until the blank line (at most MAX_HEAD_BYTES).
  std::string buffer;
  std::optional<std::size_t> head_end;
  char chunk[4096];
  while (!(head_end = find_head_end(buffer))) {
    if (buffer.size() > MAX_HEAD_BYTES) {
      send_layer_error(socket, "", 431, "Request Header Fields Too Large");
      return;
    }
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) {
      // Peer closed or stalled before a whole head: nothing to answer unless bytes came.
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
    send_reply(socket, head->request_line, handle_get(*head));
    return;
  }
  if (head->method != "POST") {
    send_layer_error(socket, head->request_line, 501, "Unsupported method ('" + head->method + "')",
                     head->method != "HEAD");
    return;
  }

  PostPlan plan = plan_post(*head);
  if (plan.reply) {
    send_reply(socket, head->request_line, *plan.reply);
    return;
  }
  // Exactly the declared number of bytes, or fewer when the peer closes (or stalls) first.
  if (body.size() > plan.body_length) body.resize(plan.body_length);
  while (body.size() < plan.body_length) {
    std::size_t want = std::min(sizeof chunk, plan.body_length - body.size());
    std::size_t n = socket.read_some(asio::buffer(chunk, want), ec);
    if (ec || n == 0) break;
    body.append(chunk, n);
  }
  send_reply(socket, head->request_line, handle_post_body(*head, body, *ctx));
}

}  // namespace

struct KavrelLogHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<const RouteContext> ctx;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> loop_running{false};
  std::thread thread;

  void accept_loop() {
    platform::set_thread_name("KavrelLogHttpServer");
    // Accept with a half-second step so that a stop request is seen promptly.
    std::optional<tcp::socket> accepted;
    bool pending = false;
    while (!stop_requested) {
      if (!pending) {
        pending = true;
        acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
          pending = false;
          if (!ec) accepted.emplace(std::move(s));
        });
      }
      io.restart();
      io.run_for(std::chrono::milliseconds(500));
      if (accepted) {
        tcp::socket socket = std::move(*accepted);
        accepted.reset();
        // The connection thread owns its socket and a share of the context; it ends by itself.
        std::thread(handle_connection, std::move(socket), ctx).detach();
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
                                         std::shared_ptr<const Settings> settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = std::make_shared<RouteContext>(RouteContext{std::move(settings)});
  tcp::endpoint endpoint(asio::ip::make_address(host), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(5);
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

}  // namespace kavrel
