// The test HTTP endpoint over Boost.Asio: an acceptor whose handler reads one request (head,
// then Content-Length bytes of body), writes the reply and closes; io_context::stop ends it.
#include "test_support/http_endpoint.h"

#include <boost/asio.hpp>

#include <cctype>
#include <istream>
#include <iterator>

namespace kavrel::test_support {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

std::optional<std::string> HttpEndpoint::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

struct HttpEndpoint::Impl {
  std::map<std::string, Reply> replies;
  Route route;
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  std::vector<Request> requests;
  std::thread thread;

  void accept_next() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;
      serve(socket);
      accept_next();
    });
  }

  void serve(tcp::socket& socket) {
    boost::system::error_code ec;
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::istream in(&buffer);
    Request request;
    std::string line;
    std::getline(in, line);
    request.method = line.substr(0, line.find(' '));
    request.path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    std::size_t length = 0;
    while (std::getline(in, line) && line != "\r") {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (lower(line.substr(0, colon)) == "content-length") length = std::stoul(value);
    }
    request.body.assign(std::istreambuf_iterator<char>(in), {});
    if (request.body.size() < length) {
      std::string rest(length - request.body.size(), '\0');
      asio::read(socket, asio::buffer(rest), ec);
      request.body += rest;
    }
    Reply reply{404, "Not Found", "text/plain", "not found", {}};
    std::optional<Reply> routed = route ? route(request) : std::nullopt;
    if (routed) {
      reply = std::move(*routed);
    } else if (auto found = replies.find(request.path); found != replies.end()) {
      reply = found->second;
    }
    if (reply.from_request) reply.body = reply.from_request(request.body);
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                             "\r\nContent-Type: " + reply.content_type +
                             (reply.without_length ? "" : "\r\nContent-Length: " + std::to_string(reply.body.size())) +
                             "\r\nConnection: close\r\n\r\n";
    asio::write(socket, std::vector<asio::const_buffer>{asio::buffer(head), asio::buffer(reply.body)}, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

HttpEndpoint::HttpEndpoint(std::map<std::string, Reply> replies, Route route) : impl_(std::make_unique<Impl>()) {
  impl_->replies = std::move(replies);
  impl_->route = std::move(route);
  impl_->accept_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpEndpoint::~HttpEndpoint() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string HttpEndpoint::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<HttpEndpoint::Request> HttpEndpoint::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void HttpEndpoint::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace kavrel::test_support
