// Socket side of the HTTP service on Boost.Asio: asynchronous accepts and reads on a few I/O
// threads, route work on a small pool of route threads. The request logic lives in router.cpp
// and reply.cpp; this file moves bytes, and guards the process against peers that hold
// connections open or open too many. Threads: see README.md ("How connections are served").
#include "http/listener.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Bytes asked for by one read of a connection.
constexpr std::size_t READ_CHUNK = 4096;

// Threads that move bytes: they never wait for anything but the network.
std::size_t io_thread_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2); }
// Threads that run routes, which may wait for the logbook (up to its 5 s busy wait) or the disk.
// Requests beyond this many at once wait in the route queue, which holds at most one item per
// open connection.
constexpr std::size_t ROUTE_THREADS = 16;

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

// A fixed set of named threads that run one io_context until stop(), which stops the context
// (handlers already running finish, queued ones are left to the context's destruction) and
// joins them. A handler that throws is reported and its thread runs on.
class ContextThreads {
 public:
  ContextThreads(asio::io_context& io, std::size_t count, const char* name)
      : io_(io), guard_(asio::make_work_guard(io)) {
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, name] { run(name); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~ContextThreads() { stop(); }
  ContextThreads(const ContextThreads&) = delete;
  ContextThreads& operator=(const ContextThreads&) = delete;

  void stop() {
    io_.stop();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void run(const char* name) {
    platform::set_thread_name(name);
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        // The request it served is dropped (its connection closes); the others go on.
        console_err(std::string("Exception occurred during processing of request: ") + e.what());
      }
    }
  }

  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// What every connection reads: fixed at construction, apart from the counters and the lines.
struct Service {
  std::shared_ptr<const Router> router;  // routes registered before start; only read here
  std::chrono::milliseconds deadline;
  std::size_t max_connections;
  std::atomic<std::size_t> open_connections{0};
  OccasionalLine late_line, full_line, memory_line, accept_line;
};

// The I/O objects, in destruction order: the acceptor and the route context go before the I/O
// context, so that connections still held by queued route work close their sockets while the
// I/O context exists.
struct Network {
  Network(std::size_t io_threads, std::size_t route_threads)
      : io(static_cast<int>(io_threads)), routes(static_cast<int>(route_threads)) {}
  asio::io_context io;
  asio::io_context routes;
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer back_off{accept_strand};
  bool stopping = false;  // on accept_strand: no further accepts
};

// One accepted connection and its single request. The I/O side (reads, the deadline, the
// write) runs on the connection's strand; route work runs on a route thread while the I/O side
// waits, so the two never touch the object at the same time.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Service& service, asio::io_context& routes, tcp::socket socket, Clock::time_point deadline)
      : service_(service), routes_(routes), socket_(std::move(socket)),
        timer_(socket_.get_executor()), deadline_(deadline) {}
  ~Connection() { --service_.open_connections; }

  // Arms the deadline and reads the head; called once, on the strand.
  void start() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->on_deadline();
    });
    read_head();
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  enum class Stage { head, body, route, done };

  // A request that was not complete at the deadline: dropped unanswered, no route runs.
  void on_deadline() {
    if (stage_ != Stage::head && stage_ != Stage::body) return;
    stage_ = Stage::done;
    service_.late_line.print("[KAVREL HTTP] No complete request within " +
                             duration_text(service_.deadline) + ": connection closed");
    close();
  }

  void close() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  // Head: read until the blank line (at most MAX_HEAD_BYTES).
  void read_head() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              self->on_head_read(ec, n);
                            });
  }

  void on_head_read(boost::system::error_code ec, std::size_t n) {
    if (stage_ != Stage::head) return;
    if (ec || n == 0) {
      // Peer closed before a whole head: nothing to answer unless bytes came.
      if (buffer_.find_first_not_of("\r\n") == std::string::npos) return close();
      return on_head(buffer_.size());
    }
    buffer_.append(chunk_.data(), n);
    if (const std::optional<std::size_t> head_end = find_head_end(buffer_)) return on_head(*head_end);
    if (buffer_.size() > MAX_HEAD_BYTES) {
      return answer([](const Connection&) {
        return layer_error(431, "Request Header Fields Too Large");
      });
    }
    read_head();
  }

  // The head is buffer_[0, head_end); what follows it is the start of the body.
  void on_head(std::size_t head_end) {
    HeadError head_error{};
    head_ = parse_request_head(std::string_view(buffer_).substr(0, head_end), head_error, request_line_);
    if (!head_) {
      return answer([head_error](const Connection&) {
        return layer_error(head_error.status, head_error.message);
      });
    }
    request_line_ = head_->request_line;
    body_ = buffer_.substr(head_end);
    buffer_ = std::string();
    if (head_->method == "GET") {
      return answer([](const Connection& c) { return c.service_.router->handle_get(*c.head_); });
    }
    if (head_->method != "POST") {
      return answer([](const Connection& c) {
        return layer_error(501, "Unsupported method ('" + c.head_->method + "')",
                           c.head_->method != "HEAD");
      });
    }
    // The body rules decide before any body byte is read (they are quick and touch nothing).
    PostPlan plan = service_.router->plan_post(*head_);
    if (plan.reply) {
      return answer([reply = std::move(*plan.reply)](const Connection&) { return reply; });
    }
    // Exactly the declared number of bytes, or fewer when the peer closes first.
    body_length_ = plan.body_length;
    if (body_.size() > body_length_) body_.resize(body_length_);
    stage_ = Stage::body;
    read_body();
  }

  void read_body() {
    if (body_.size() >= body_length_) return answer_post();
    const std::size_t want = std::min(chunk_.size(), body_length_ - body_.size());
    socket_.async_read_some(asio::buffer(chunk_.data(), want),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              if (self->stage_ != Stage::body) return;
                              if (ec || n == 0) return self->answer_post();
                              self->body_.append(self->chunk_.data(), n);
                              self->read_body();
                            });
  }

  void answer_post() {
    answer([](const Connection& c) { return c.service_.router->handle_post_body(*c.head_, c.body_); });
  }

  // The HTTP layer's own error reply: its console line, then the page.
  static HttpReply layer_error(int status, const std::string& message, bool send_body = true) {
    console_out("[KAVREL HTTP] code " + std::to_string(status) + ", message " + message);
    return layer_error_reply(status, message, send_body);
  }

  // The request is whole (or as whole as it gets): make_reply runs on a route thread, which
  // also prints the request log line, takes the reply's first piece and starts its write. The
  // I/O side has no operation on the socket meanwhile (the timer is cancelled and its handler
  // only looks at the stage), and every later step runs on the strand.
  template <class MakeReply>
  void answer(MakeReply make_reply) {
    stage_ = Stage::route;
    timer_.cancel();
    asio::post(routes_, [self = shared_from_this(), make_reply = std::move(make_reply)] {
      const HttpReply reply = make_reply(*self);
      log_request_line(self->request_line_, reply.status);
      self->pieces_.emplace(reply);
      if (!self->write_next()) asio::post(self->executor(), [self] { self->finish(); });
    });
  }

  // Starts the write of the reply's next piece; false when there is none left or the body
  // could not be read (reported; the connection is then dropped without more bytes). A body
  // source in a temporary file is read here, on the strand after the first piece: at most 64 KiB
  // of a file just written, so mostly from the page cache, and it delays only the connections
  // that share this I/O thread for that long.
  bool write_next() {
    std::string_view piece;
    try {
      piece = pieces_->next();
    } catch (const std::exception& e) {
      console_out(std::string("[KAVREL LOG SERVER ERROR] ") + e.what());
      return false;
    }
    if (piece.empty()) return false;
    asio::async_write(socket_, asio::buffer(piece.data(), piece.size()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->write_fallback(ec);
                        if (!self->write_next()) self->finish();
                      });
    return true;
  }

  // A failed write is reported and answered by a 500 reply in its place; when that fails as well
  // the connection is dropped. The rest of the reply is not read.
  void write_fallback(const boost::system::error_code& ec) {
    console_out("[KAVREL LOG SERVER ERROR] " + ec.message());
    pieces_.reset();
    const HttpReply fallback = error_reply(500, ec.message());
    log_request_line(request_line_, fallback.status);
    fallback_ = serialize_reply(fallback);
    asio::async_write(socket_, asio::buffer(fallback_),
                      [self = shared_from_this()](boost::system::error_code ec2, std::size_t) {
                        if (ec2) {
                          console_err("Exception occurred during processing of request: " + ec2.message());
                        }
                        self->finish();
                      });
  }

  void finish() {
    stage_ = Stage::done;
    close();
  }

  Service& service_;
  asio::io_context& routes_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const Clock::time_point deadline_;
  Stage stage_ = Stage::head;
  std::array<char, READ_CHUNK> chunk_{};
  std::string buffer_;        // head bytes as read
  std::string request_line_;  // for the log line ("" while none could be read)
  std::optional<RequestHead> head_;
  std::size_t body_length_ = 0;
  std::string body_;
  std::optional<ReplyPieces> pieces_;  // the reply being written
  std::string fallback_;                // the 500 reply written in its place after a failed write
};

std::runtime_error listen_error(unsigned short port, const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return std::runtime_error("TCP port " + std::to_string(port) +
                              " is already in use: another program holds it");
  }
  return std::runtime_error("Cannot open TCP port " + std::to_string(port) + ": " + ec.message());
}

}  // namespace

struct KavrelLogHttpServer::Impl {
  Service service;                   // declared first: connections count down in it to the end
  std::unique_ptr<Network> network;  // null once shut down
  std::optional<ContextThreads> io_threads;     // declared after network: joined before it goes
  std::optional<ContextThreads> route_threads;
  std::atomic<bool> serving{false};

  // Accept loop, on accept_strand: one accept outstanding at a time, each new connection on a
  // strand of its own.
  void accept_next() {
    Network& net = *network;
    try {
      net.acceptor.async_accept(asio::make_strand(net.io),
                                [this](boost::system::error_code ec, tcp::socket socket) {
                                  on_accept(ec, std::move(socket));
                                });
    } catch (const std::bad_alloc&) {
      back_off(asio::error::no_memory);
    }
  }

  void on_accept(boost::system::error_code ec, tcp::socket socket) {
    if (network->stopping) return;
    if (ec) return back_off(ec);
    serve(std::move(socket));
    accept_next();
  }

  // After a failed accept: one line (at most once a second), then the next accept a little later.
  void back_off(const boost::system::error_code& ec) {
    Network& net = *network;
    service.accept_line.print("[KAVREL HTTP] Cannot accept a connection (" + ec.message() +
                              "): trying again");
    net.back_off.expires_after(ACCEPT_BACK_OFF);
    net.back_off.async_wait([this](boost::system::error_code wait_ec) {
      if (!wait_ec && !network->stopping) accept_next();
    });
  }

  // Starts serving an accepted connection, or closes it when the server is full or out of
  // memory; the server goes on in every case.
  void serve(tcp::socket socket) {
    boost::system::error_code ignored;
    if (service.open_connections.load() >= service.max_connections) {
      socket.close(ignored);
      service.full_line.print("[KAVREL HTTP] " + std::to_string(service.max_connections) +
                              " connections open: new connections are closed");
      return;
    }
    ++service.open_connections;  // the connection counts itself down when it goes
    std::shared_ptr<Connection> connection;
    try {
      connection = std::make_shared<Connection>(service, network->routes, std::move(socket),
                                                Clock::now() + service.deadline);
      asio::post(connection->executor(), [connection] { connection->start(); });
    } catch (const std::exception& e) {
      // Out of memory: this connection closes unanswered, the next ones may fare better.
      if (connection) {
        connection.reset();
      } else {
        socket.close(ignored);
        --service.open_connections;
      }
      service.memory_line.print(std::string("[KAVREL HTTP] Cannot serve a connection (") + e.what() +
                                "): connection closed");
    }
  }
};

KavrelLogHttpServer::KavrelLogHttpServer(const std::string& host, unsigned short port,
                                         std::shared_ptr<const Router> router,
                                         std::chrono::milliseconds request_deadline,
                                         std::size_t max_connections)
    : impl_(std::make_unique<Impl>()) {
  impl_->service.router = std::move(router);
  impl_->service.deadline = request_deadline;
  impl_->service.max_connections = max_connections;
  impl_->network = std::make_unique<Network>(io_thread_count(), ROUTE_THREADS);

  // Asio's own exceptions carry its source location; the console gets the description only.
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) throw std::runtime_error("Invalid listen address '" + host + "': " + ec.message());
  const tcp::endpoint endpoint(address, port);
  tcp::acceptor& acceptor = impl_->network->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    if (const int error = platform::set_listen_address_options(acceptor.native_handle())) {
      ec = boost::system::error_code(error, boost::asio::error::get_system_category());
    }
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw listen_error(port, ec);
}

KavrelLogHttpServer::~KavrelLogHttpServer() { shutdown(); }

unsigned short KavrelLogHttpServer::port() const {
  if (!impl_->network) return 0;
  boost::system::error_code ec;
  auto endpoint = impl_->network->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void KavrelLogHttpServer::start() {
  if (impl_->serving || !impl_->network) return;
  Network& net = *impl_->network;
  impl_->route_threads.emplace(net.routes, ROUTE_THREADS, "KavrelLogRequest");
  impl_->io_threads.emplace(net.io, io_thread_count(), "KavrelLogHttpServer");
  impl_->serving = true;
  asio::post(net.accept_strand, [impl = impl_.get()] { impl->accept_next(); });
}

bool KavrelLogHttpServer::running() const { return impl_->serving; }

void KavrelLogHttpServer::shutdown() {
  if (!impl_->network) return;
  Network& net = *impl_->network;
  if (impl_->io_threads) {
    // Stop accepting on the accept strand and wait until that has happened.
    std::promise<void> stopped;
    asio::post(net.accept_strand, [&] {
      net.stopping = true;
      boost::system::error_code ignored;
      net.back_off.cancel();
      net.acceptor.close(ignored);
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  // Route work already running finishes (its reply may still go out); queued work never runs.
  if (impl_->route_threads) impl_->route_threads->stop();
  if (impl_->io_threads) impl_->io_threads->stop();
  impl_->serving = false;
  impl_->io_threads.reset();
  impl_->route_threads.reset();
  // No thread runs here any more: destroying the contexts closes every connection still open.
  impl_->network.reset();
}

}  // namespace kavrel::http
