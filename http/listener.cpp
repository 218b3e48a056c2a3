// Socket side of the HTTP service on Boost.Asio: asynchronous accepts and reads on one I/O
// thread, route work on a small pool of route threads. The request logic lives in router.cpp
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

#include "http/connection_table.h"
#include "http/reply.h"
#include "http/request_head.h"
#include "http/router.h"
#include "platform/console.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/socket_options.h"

namespace kavrel::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Pause of the accept loop after a failed accept (out of descriptors or memory): the pending
// connection stays queued, and trying again at once would only spin.
constexpr auto ACCEPT_BACK_OFF = std::chrono::milliseconds(100);

// Bytes asked for by one read of a connection.
constexpr std::size_t READ_CHUNK = 4096;

// One thread moves the bytes; it never waits for anything but the network. A second one only
// added wake-ups between the two, as any handler could run on either (one thread answered 10 %
// more /health requests at 1 and 8 clients, 29 % more at 64), and a single thread keeps up with
// far more connections than the route threads can serve.
constexpr std::size_t IO_THREADS = 1;
// Route threads may wait for the logbook (up to its 5 s busy wait) or the disk. Requests beyond
// KavrelLogHttpServer::ROUTE_THREADS at once wait in the route queue, which holds at most one
// item per open connection.

// A console line printed at most once a second, however many threads ask for it: a flood of
// connections must not become a flood of lines.
class OccasionalLine {
 public:
  void print(const std::string& line) {
    const auto now = Clock::now();
    {
      platform::MutexLock lock(mutex_);
      if (printed_ && now - last_ < std::chrono::seconds(1)) return;
      printed_ = true;
      last_ = now;
    }
    platform::console_out(line);
  }

 private:
  platform::Mutex mutex_;
  bool printed_ GUARDED_BY(mutex_) = false;
  Clock::time_point last_ GUARDED_BY(mutex_){};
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
        platform::console_err(std::string("Exception occurred during processing of request: ") + e.what());
      }
    }
  }

  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// What every connection reads: fixed at construction, apart from the table and the lines.
struct Service {
  explicit Service(std::size_t max_connections)
      : connections(max_connections, address_share(max_connections)) {}
  std::shared_ptr<const Router> router;  // routes registered before start; only read here
  std::chrono::milliseconds deadline{};
  std::chrono::milliseconds body_deadline{};
  ConnectionTable connections;
  OccasionalLine late_line, body_late_line, full_line, evict_line, address_full_line, address_evict_line,
      memory_line, accept_line;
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
  ~Connection() { service_.connections.release(place_); }

  // Arms the deadline and reads the head; called once, on the strand.
  void start() {
    arm_deadline(deadline_);
    read_head();
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

  ConnectionTable::Place& place() { return place_; }

  // A newcomer took this connection's place while it waited for its whole request: closed
  // unanswered, on the strand. A request that became whole meanwhile is served all the same.
  void evict() {
    if (stage_ != Stage::head && stage_ != Stage::body) return;
    stage_ = Stage::done;
    close();
  }

 private:
  enum class Stage { head, body, route, done };

  // A request that was not complete at the deadline (or its body at the body's own): dropped
  // unanswered, no route runs.
  void on_deadline() {
    if (stage_ != Stage::head && stage_ != Stage::body) return;
    if (stage_ == Stage::body && body_due_ < deadline_) {
      service_.body_late_line.print("[KAVREL HTTP] No complete request body within " +
                                    duration_text(service_.body_deadline) + " of its head: connection closed");
    } else {
      service_.late_line.print("[KAVREL HTTP] No complete request within " +
                               duration_text(service_.deadline) + ": connection closed");
    }
    stage_ = Stage::done;
    close();
  }

  void arm_deadline(Clock::time_point at) {
    timer_.expires_at(at);  // a wait already pending ends with operation_aborted
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->on_deadline();
    });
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
      }, Where::here);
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
      }, Where::here);
    }
    request_line_ = head_->request_line;
    // A request the server does not take from this Host or origin goes no further.
    if (std::optional<HttpReply> refusal = service_.router->screen(*head_)) {
      buffer_ = std::string();
      return answer([reply = std::move(*refusal)](const Connection&) { return reply; }, Where::here);
    }
    body_ = buffer_.substr(head_end);
    buffer_ = std::string();
    if (head_->method == "GET") {
      const Where where = service_.router->get_runs_inline(*head_) ? Where::here : Where::route_thread;
      return answer([](const Connection& c) { return c.service_.router->handle_get(*c.head_); }, where);
    }
    if (head_->method != "POST") {
      return answer([](const Connection& c) {
        return layer_error(501, "Unsupported method ('" + c.head_->method + "')",
                           c.head_->method != "HEAD");
      }, Where::here);
    }
    // The body rules decide before any body byte is read (they are quick and touch nothing).
    PostPlan plan = service_.router->plan_post(*head_);
    if (plan.reply) {
      return answer([reply = std::move(*plan.reply)](const Connection&) { return reply; }, Where::here);
    }
    // Exactly the declared number of bytes, or fewer when the peer closes first.
    body_length_ = plan.body_length;
    if (body_.size() > body_length_) body_.resize(body_length_);
    stage_ = Stage::body;
    // The body has a time of its own from the end of the head, within the request's.
    body_due_ = std::min(deadline_, Clock::now() + service_.body_deadline);
    if (body_.size() < body_length_ && body_due_ < deadline_) arm_deadline(body_due_);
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
    answer([](const Connection& c) { return c.service_.router->handle_post_body(*c.head_, c.body_); },
           Where::route_thread);
  }

  // The HTTP layer's own error reply: its console line, then the page.
  static HttpReply layer_error(int status, const std::string& message, bool send_body = true) {
    platform::console_out("[KAVREL HTTP] code " + std::to_string(status) + ", message " + message);
    return layer_error_reply(status, message, send_body);
  }

  // Where a reply is made: on a route thread, or here on the strand when it is a constant or
  // made from the head alone (the layer's and the guard's refusals, the POST body rules, the
  // GET routes registered inline), so that none of these waits for a busy route thread.
  enum class Where { route_thread, here };

  // The request is whole (or as whole as it gets): make_reply runs where it is sent, and then
  // the same thread prints the request log line, takes the reply's first piece and starts its
  // write. While a route thread has it, the I/O side has no operation on the socket (the timer
  // is cancelled and its handler only looks at the stage), and every later step runs on the
  // strand.
  template <class MakeReply>
  void answer(MakeReply make_reply, Where where) {
    service_.connections.request_whole(place_);
    stage_ = Stage::route;
    timer_.cancel();
    if (where == Where::here) return send(make_reply(*this));
    asio::post(routes_, [self = shared_from_this(), make_reply = std::move(make_reply)] {
      self->send(make_reply(*self));
    });
  }

  void send(const HttpReply& reply) {
    log_request_line(request_line_, reply.status);
    pieces_.emplace(reply);
    if (!write_next()) asio::post(executor(), [self = shared_from_this()] { self->finish(); });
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
      platform::console_out(std::string("[KAVREL LOG SERVER ERROR] ") + e.what());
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
    platform::console_out("[KAVREL LOG SERVER ERROR] " + ec.message());
    pieces_.reset();
    const HttpReply fallback = error_reply(500, ec.message());
    log_request_line(request_line_, fallback.status);
    fallback_ = serialize_reply(fallback);
    asio::async_write(socket_, asio::buffer(fallback_),
                      [self = shared_from_this()](boost::system::error_code ec2, std::size_t) {
                        if (ec2) {
                          platform::console_err("Exception occurred during processing of request: " +
                                                ec2.message());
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
  Clock::time_point body_due_{Clock::time_point::max()};  // set when the body is read
  Stage stage_ = Stage::head;
  std::array<char, READ_CHUNK> chunk_{};
  std::string buffer_;        // head bytes as read
  std::string request_line_;  // for the log line ("" while none could be read)
  std::optional<RequestHead> head_;
  std::size_t body_length_ = 0;
  std::string body_;
  std::optional<ReplyPieces> pieces_;  // the reply being written
  std::string fallback_;                // the 500 reply written in its place after a failed write
  ConnectionTable::Place place_;  // kept by the ConnectionTable under its lock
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
  explicit Impl(std::size_t max_connections) : service(max_connections) {}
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

  // Starts serving an accepted connection. When the server is full, or the connection's address
  // holds its share of the places, the connection that has waited longest for its whole request
  // (of that address, when it holds its share) is closed to make room; with none waiting, or out
  // of memory, the new one is closed instead. The server goes on in every case.
  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already: the socket closes with this scope
    std::shared_ptr<Connection> connection;
    try {
      connection = std::make_shared<Connection>(service, network->routes, std::move(socket),
                                                Clock::now() + service.deadline);
    } catch (const std::exception& e) {
      // Out of memory: this connection closes unanswered, the next ones may fare better.
      service.memory_line.print(std::string("[KAVREL HTTP] Cannot serve a connection (") + e.what() +
                                "): connection closed");
      return;
    }
    // From here the connection gives its place back itself when it goes (or has none).
    try {
      const std::string address = peer_address(peer);
      ConnectionTable::Admission admission = service.connections.admit(connection->place(), address, connection);
      const std::string cap = std::to_string(service.connections.cap());
      const std::string share = std::to_string(service.connections.per_address());
      switch (admission.outcome) {
        case ConnectionTable::Outcome::free_place:
          break;
        case ConnectionTable::Outcome::took_oldest:
          service.evict_line.print("[KAVREL HTTP] " + cap +
                                   " connections open: the one waiting longest for its request is closed");
          break;
        case ConnectionTable::Outcome::took_own_oldest:
          service.address_evict_line.print("[KAVREL HTTP] " + address + " holds " + share +
                                           " connections, its share: the one of them waiting longest for "
                                           "its request is closed");
          break;
        case ConnectionTable::Outcome::full:
          service.full_line.print("[KAVREL HTTP] " + cap + " connections open: new connections are closed");
          return;  // closed with the connection
        case ConnectionTable::Outcome::address_full:
          service.address_full_line.print("[KAVREL HTTP] " + address + " holds " + share +
                                          " connections, its share: its new connections are closed");
          return;
      }
      if (admission.evicted) {
        auto evicted = std::static_pointer_cast<Connection>(std::move(admission.evicted));
        const asio::any_io_executor strand = evicted->executor();
        asio::post(strand, [evicted = std::move(evicted)] { evicted->evict(); });
      }
      asio::post(connection->executor(), [connection] { connection->start(); });
    } catch (const std::exception& e) {
      connection.reset();
      service.memory_line.print(std::string("[KAVREL HTTP] Cannot serve a connection (") + e.what() +
                                "): connection closed");
    }
  }

  // The peer's IP address as text; an IPv4 address mapped into IPv6 as the IPv4 one.
  static std::string peer_address(const tcp::endpoint& peer) {
    const asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
  }
};

KavrelLogHttpServer::KavrelLogHttpServer(const std::string& host, unsigned short port,
                                         std::shared_ptr<const Router> router,
                                         std::chrono::milliseconds request_deadline,
                                         std::size_t max_connections,
                                         std::chrono::milliseconds body_deadline)
    : impl_(std::make_unique<Impl>(max_connections)) {
  impl_->service.router = std::move(router);
  impl_->service.deadline = request_deadline;
  impl_->service.body_deadline = body_deadline;
  impl_->network = std::make_unique<Network>(IO_THREADS, ROUTE_THREADS);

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

std::size_t connection_cap(std::size_t configured, std::optional<std::uint64_t> descriptor_limit) {
  if (!descriptor_limit) return configured;
  const std::uint64_t limit = *descriptor_limit;
  // Below twice the reserve, half of what there is: never so few that nothing is served.
  const std::uint64_t room = limit >= 2 * DESCRIPTOR_RESERVE ? limit - DESCRIPTOR_RESERVE : limit / 2;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(room, configured)));
}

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
  impl_->io_threads.emplace(net.io, IO_THREADS, "KavrelLogHttpServer");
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
