#include "serve.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "render_html.h"

namespace vpcli {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Text = std::shared_ptr<const std::string>;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kMaxConnections = 512;
constexpr std::size_t kMaxStreams = 256;
constexpr int kMaxRequests = 100;
constexpr auto kRequestTime = std::chrono::seconds(10);
constexpr auto kWriteTime = std::chrono::seconds(30);
constexpr auto kPingEvery = std::chrono::seconds(15);

Text EventOf(const std::string& data) {
  // The data is one line of JSON: it has no newline to split.
  return std::make_shared<const std::string>("event: profile\ndata: " + data + "\n\n");
}

}  // namespace

// Owned by the PageServer alone: its handlers refer to it by pointer, so
// that the pending ones (and the connections they hold) go with its
// io_context, once the thread has stopped.
struct PageServer::Impl {
  class Session;
  class Stream;

  // First, so that it outlives the io_context, whose pending handlers (and
  // the sessions they hold) go when it does.
  std::size_t connections = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer update_timer{io}, ping_timer{io};
  std::chrono::milliseconds refresh;
  std::chrono::steady_clock::time_point last_sent{};
  bool update_waiting = false;
  Text page = std::make_shared<const std::string>(RenderHtml(
      "{\"digits\":0,\"title\":\"\",\"row_size\":1,\"side\":false,\"live\":true,\"periods\":[]}"));
  Text event, pending;  // the latest event sent; a newer one waiting for refresh
  Text ping = std::make_shared<const std::string>(": ping\n\n");
  std::set<std::shared_ptr<Stream>> streams;
  std::thread thread;
  std::string url;
  bool loopback = true;
  std::string given_host;  // the host of --serve, lower case

  // On a loopback address only requests for a name of this machine are
  // answered: a page of elsewhere whose name was made to resolve here (DNS
  // rebinding) sends its own name, and must not read the profile. A server
  // bound beyond this machine answers every name, as its user asked.
  bool HostAllowed(std::string_view host) const;

  explicit Impl(std::chrono::milliseconds r) : refresh(r) {}

  void Accept();
  void Ping();
  void Send(Text ev);
  void Publish(Text new_page, Text ev);
};

// A stream of events: the response's head, then each update (only the
// latest when the browser is behind) and a comment line now and then, until
// the browser goes or a write takes too long.
class PageServer::Impl::Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  void Start() {
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    Write(std::make_shared<const std::string>(head));
    if (server_.event) Send(server_.event);
    // The browser sends nothing more; a read ends when it goes.
    socket_.async_read_some(
        asio::buffer(sink_),
        [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
  }

  void Send(const Text& text) {
    if (closed_) return;
    if (writing_) {
      next_ = text;  // replaces an older update that has not gone out
    } else {
      Write(text);
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    server_.streams.erase(shared_from_this());
    --server_.connections;
  }

 private:
  void Write(Text text) {
    writing_ = std::move(text);
    timer_.expires_after(kWriteTime);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    asio::async_write(socket_, asio::buffer(*writing_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->timer_.cancel();
                        self->writing_.reset();
                        if (ec) return self->Close();
                        if (self->next_) self->Write(std::exchange(self->next_, nullptr));
                      });
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Text writing_, next_;
  char sink_[64];
  bool closed_ = false;
};

// One connection's requests, each read within kRequestTime; the page and
// the refusals are answered on it, /events turns it into a Stream.
class PageServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  ~Session() {
    if (counted_) --server_.connections;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    stream_.expires_after(kRequestTime);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec == http::error::header_limit)
      return Refuse(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) {
      // The head is read by then: another method is refused as such, a GET
      // with a body as too large.
      return Refuse(parser_->get().method() != http::verb::get ? http::status::method_not_allowed
                                                               : http::status::payload_too_large);
    }
    if (ec == http::error::buffer_overflow)
      return Refuse(http::status::request_header_fields_too_large);
    if (ec) {
      // Closed by the browser, timed out, or not HTTP.
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
          ec != asio::error::eof)
        return Refuse(http::status::bad_request);
      return Close();
    }
    const auto& req = parser_->get();
    ++requests_;
    if (req.method() != http::verb::get) return Refuse(http::status::method_not_allowed);
    const std::string_view target(req.target().data(), req.target().size());
    if (target != "/events" && target != "/" && target != "/index.html")
      return Refuse(http::status::not_found);
    const auto host = req.find(http::field::host);
    if (host != req.end() &&
        !server_.HostAllowed(std::string_view(host->value().data(), host->value().size())))
      return Refuse(http::status::forbidden);
    if (target == "/events") return BecomeStream();
    auto res = std::make_shared<http::response<http::span_body<const char>>>(http::status::ok,
                                                                             req.version());
    page_ = server_.page;
    res->body() = {page_->data(), page_->size()};
    res->set(http::field::content_type, "text/html; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->keep_alive(req.keep_alive() && requests_ < kMaxRequests);
    res->prepare_payload();
    Send(res);
  }

  void Refuse(http::status status) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) res->set(http::field::allow, "GET");
    res->body() = std::string(http::obsolete_reason(status)) + "\n";
    res->keep_alive(false);
    res->prepare_payload();
    Send(res);
  }

  template <class Response>
  void Send(std::shared_ptr<Response> res) {
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        self->page_.reset();
                        if (ec || !res->keep_alive()) return self->Close();
                        self->Read();
                      });
  }

  void BecomeStream() {
    if (server_.streams.size() >= kMaxStreams) return Refuse(http::status::service_unavailable);
    stream_.expires_never();
    auto s = std::make_shared<Stream>(server_, stream_.release_socket());
    counted_ = false;  // the stream counts the connection from now on
    server_.streams.insert(s);
    s->Start();
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  friend struct PageServer::Impl;
  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit + 1024};
  std::optional<http::request_parser<http::empty_body>> parser_;
  Text page_;
  int requests_ = 0;
  bool counted_ = true;
};

bool PageServer::Impl::HostAllowed(std::string_view host) const {
  if (!loopback) return true;
  // The name without its port: "[::1]:80" -> "::1", "localhost:80" -> "localhost".
  std::string name;
  if (!host.empty() && host.front() == '[') {
    const std::size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    name = host.substr(1, end - 1);
  } else {
    name = host.substr(0, host.rfind(':'));
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "localhost" || name == given_host) return true;
  beast::error_code ec;
  const auto ip = asio::ip::make_address(name, ec);
  return !ec && ip.is_loopback();
}

void PageServer::Impl::Accept() {
  acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (self->connections >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        ++self->connections;
        std::make_shared<Session>(*self, std::move(socket))->Read();
      }
    }
    self->Accept();
  });
}

void PageServer::Impl::Ping() {
  ping_timer.expires_after(kPingEvery);
  ping_timer.async_wait([self = this](beast::error_code ec) {
    if (ec) return;
    // Copied: a stream whose write fails leaves the set.
    const std::set<std::shared_ptr<Stream>> all = self->streams;
    for (const auto& s : all) s->Send(self->ping);
    self->Ping();
  });
}

void PageServer::Impl::Send(Text ev) {
  // The event's id is when it was sent, in milliseconds of the server's
  // steady clock, so that a browser (or a test) can tell the updates apart.
  last_sent = std::chrono::steady_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(last_sent.time_since_epoch()).count();
  event = std::make_shared<const std::string>("id: " + std::to_string(ms) + "\n" + *ev);
  const std::set<std::shared_ptr<Stream>> all = streams;
  for (const auto& s : all) s->Send(event);
}

void PageServer::Impl::Publish(Text new_page, Text ev) {
  page = std::move(new_page);
  const auto due = last_sent + refresh;
  if (std::chrono::steady_clock::now() >= due && !update_waiting) return Send(std::move(ev));
  pending = std::move(ev);
  if (update_waiting) return;
  update_waiting = true;
  update_timer.expires_at(due);
  update_timer.async_wait([self = this](beast::error_code ec) {
    self->update_waiting = false;
    if (!ec && self->pending) self->Send(std::exchange(self->pending, nullptr));
  });
}

PageServer::PageServer(const ServeAddress& address, std::chrono::milliseconds refresh)
    : impl_(std::make_unique<Impl>(refresh)) {
  const std::string where = "--serve " + address.host + ":" + std::to_string(address.port);
  beast::error_code ec;
  tcp::endpoint endpoint;
  const auto ip = asio::ip::make_address(address.host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(ip, static_cast<unsigned short>(address.port));
  } else {
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                        tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) throw ServeError(where + ": cannot find the address: " + ec.message());
    endpoint = *found.begin();
  }
  tcp::acceptor& a = impl_->acceptor;
  if (a.open(endpoint.protocol(), ec) || a.set_option(tcp::acceptor::reuse_address(true), ec) ||
      a.bind(endpoint, ec) || a.listen(asio::socket_base::max_listen_connections, ec))
    throw ServeError(where + ": cannot listen: " + ec.message());
  const tcp::endpoint bound = a.local_endpoint();
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                   : bound.address().to_string();
  impl_->url = "http://" + host + ":" + std::to_string(bound.port()) + "/";
  impl_->loopback = bound.address().is_loopback();
  for (const char c : address.host)
    impl_->given_host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  impl_->Accept();
  impl_->Ping();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

PageServer::~PageServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string PageServer::url() const { return impl_->url; }
bool PageServer::loopback() const { return impl_->loopback; }

void PageServer::Publish(std::string data) {
  // The page and the event are made here, on the caller's thread.
  Text page = std::make_shared<const std::string>(RenderHtml(data));
  Text ev = EventOf(data);
  asio::post(impl_->io, [impl = impl_.get(), page = std::move(page), ev = std::move(ev)]() mutable {
    impl->Publish(std::move(page), std::move(ev));
  });
}

}  // namespace vpcli
