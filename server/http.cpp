// SPDX-License-Identifier: MIT
// One session per connection, each on a strand of its own, one operation at
// a time: read a head (bounded to 16 KiB and HeaderSeconds), refuse a body
// over the limit before reading it (and, for a client that waits for a
// go-ahead, one the head's route, method or token refuses), read the body
// (BodySeconds), answer, and wait for the next head. Connections past the cap are closed at once,
// so idle ones cannot stop the rest from being answered while the cap holds
// them all.
#include "server/http.h"

#include "server/client_address.h"
#include "server/work_pool.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr uint32_t LongestHead = 16 * 1024;
constexpr auto WriteTime = std::chrono::seconds(30);

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

class Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `address`: the client's, as requests name it; `client`: what its cap counts.
  Session(tcp::socket socket, Server& server, std::string address, std::string client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Start();
  // On a stop: a session waiting for a head it has no byte of ends now.
  void EndIfIdle();

 private:
  void ReadHead();
  void OnHead(beast::error_code error);
  void OnContinue(beast::error_code error);
  void ReadBody();
  void OnBody(beast::error_code error);
  void Answer(Response response, bool keepAlive, bool head = false);
  void OnWritten(bool keepAlive, beast::error_code error);
  void Close();
  Request Received() const;

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> message_;  // the answer being written
  Server& server_;
  bool waiting_ = false;  // for a head, with nothing of it read
  std::string address_;
  std::string client_;
};

class Server {
 public:
  Server(const HttpSettings& settings, Handler& handler)
      : settings_(settings), handler_(handler), acceptor_(net::make_strand(context_)), signals_(context_, SIGINT, SIGTERM) {}

  std::string Listen(const std::function<void(const std::string&)>& ready) {
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(settings_.Host, error);
    if (error) {
      return "--listen: '" + settings_.Host + "' is not an IP address";
    }
    const tcp::endpoint endpoint(address, settings_.Port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
      acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
      acceptor_.bind(endpoint, error);
    }
    if (!error) {
      acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
      return "cannot listen on " + settings_.Host + ":" + std::to_string(settings_.Port) + ": " + error.message();
    }
    const tcp::endpoint bound = acceptor_.local_endpoint();
    const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    ready(host + ":" + std::to_string(bound.port()));
    return "";
  }

  void Run() {
    workers_.emplace(settings_.Threads, settings_.MostWaiting);
    writers_.emplace(std::max(1u, settings_.Threads / 2), settings_.MostWaiting);
    signals_.async_wait([this](beast::error_code error, int) {
      if (!error) {
        // On the acceptor's strand: closing it while another thread starts
        // the next accept on it is a race inside the reactor.
        net::post(acceptor_.get_executor(), [this] { Stop(); });
      }
    });
    Accept();
    std::vector<std::thread> threads;
    for (unsigned index = 1; index < settings_.Threads; ++index) {
      threads.emplace_back([this] { context_.run(); });
    }
    context_.run();
    for (std::thread& thread : threads) {
      thread.join();
    }
    workers_.reset();  // every answer is written: the work it held is done
    writers_.reset();
  }

  const HttpSettings& Settings() const { return settings_; }
  Handler& Handling() { return handler_; }
  WorkPool& Workers() { return *workers_; }
  WorkPool& Writers() { return *writers_; }
  bool Stopping() const { return stopping_; }
  void Left(const std::string& client) {
    --connections_;
    const std::lock_guard lock(mutex_);
    if (const auto found = perClient_.find(client); found != perClient_.end() && --found->second == 0) {
      perClient_.erase(found);
    }
  }

  void Enrol(const std::shared_ptr<Session>& session) {
    const std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& one) { return one.expired(); });
    sessions_.push_back(session);
  }

 private:
  void Accept() {
    acceptor_.async_accept(net::make_strand(context_), [this](beast::error_code error, tcp::socket socket) {
      if (error) {
        if (acceptor_.is_open()) {
          Accept();  // one failed accept (out of descriptors, say) is no reason to stop
        }
        return;
      }
      beast::error_code unknown;
      const tcp::endpoint remote = socket.remote_endpoint(unknown);
      const std::string address = unknown ? std::string("unknown") : Unmapped(remote.address().to_string());
      const std::string client = LimitKey(address);
      if (connections_ >= settings_.MaxConnections || !Admitted(client)) {
        socket.close(error);
      } else {
        ++connections_;
        const auto session = std::make_shared<Session>(std::move(socket), *this, address, client);
        Enrol(session);
        session->Start();
      }
      Accept();
    });
  }

  // Whether one more connection from `client` fits under its cap; counted
  // if so. The proxy in front carries every client: it has no cap of its own.
  bool Admitted(const std::string& client) {
    const std::lock_guard lock(mutex_);
    unsigned& held = perClient_[client];
    if (client != LimitKey(Unmapped(settings_.UncappedClient)) && held >= settings_.MaxConnectionsPerClient) {
      return false;
    }
    ++held;
    return true;
  }

  void Stop() {
    stopping_ = true;
    beast::error_code ignored;  // closed already is as good
    acceptor_.close(ignored);
    std::vector<std::weak_ptr<Session>> sessions;
    {
      const std::lock_guard lock(mutex_);
      sessions = sessions_;
    }
    for (const std::weak_ptr<Session>& weak : sessions) {
      if (const std::shared_ptr<Session> session = weak.lock()) {
        session->EndIfIdle();
      }
    }
  }

  HttpSettings settings_;
  Handler& handler_;
  net::io_context context_;
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  std::atomic<unsigned> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::unordered_map<std::string, unsigned> perClient_;  // connections held, by client
  std::optional<WorkPool> workers_;                        // while Run runs
  std::optional<WorkPool> writers_;                        // the same, for the work that writes the archive
};

Session::Session(tcp::socket socket, Server& server, std::string address, std::string client)
    : stream_(std::move(socket)), server_(server), address_(std::move(address)), client_(std::move(client)) {}

Session::~Session() {
  server_.Left(client_);
}

void Session::Start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
}

void Session::EndIfIdle() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->waiting_) {
      self->Close();
    }
  });
}

void Session::ReadHead() {
  if (server_.Stopping()) {
    Close();
    return;
  }
  parser_.emplace();
  parser_->header_limit(LongestHead);
  parser_->body_limit(server_.Settings().MaxUpload);
  waiting_ = buffer_.size() == 0;
  stream_.expires_after(Milliseconds(server_.Settings().HeaderSeconds));
  http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
    self->OnHead(error);
  });
}

void Session::OnHead(beast::error_code error) {
  waiting_ = false;
  if (error == http::error::body_limit) {
    Answer(Handler::TooLarge(server_.Settings().MaxUpload), false);
    return;
  }
  if (error == http::error::header_limit) {
    Answer({431, "application/json", "{\"error\": \"the request's head is too large\"}\n", {}, {}}, false);
    return;
  }
  if (error) {
    Close();  // a timeout, a closed connection, or bytes that are no HTTP: nothing to answer
    return;
  }
  const auto& head = parser_->get();
  // A client that waits for a go-ahead is told what its head decides
  // instead, its body never sent; the connection ends there. One that sends
  // its body at once has it read (within the upload limit) before the
  // answer: closing on a body still arriving resets the connection, and
  // the client loses the answer with it.
  if (head[http::field::expect] == "100-continue" && !parser_->is_done()) {
    if (std::optional<Response> early = server_.Handling().BeforeBody(Received())) {
      Answer(std::move(*early), false, head.method() == http::verb::head);
      return;
    }
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    message_ = interim;
    stream_.expires_after(WriteTime);
    http::async_write(stream_, *interim, [self = shared_from_this()](beast::error_code written, size_t) {
      self->OnContinue(written);
    });
    return;
  }
  ReadBody();
}

void Session::OnContinue(beast::error_code error) {
  if (error) {
    Close();
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  stream_.expires_after(Milliseconds(server_.Settings().BodySeconds));
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
    self->OnBody(error);
  });
}

Request Session::Received() const {
  const auto& message = parser_->get();
  return {std::string(message.method_string()),
          std::string(message.target()),
          std::string(message[http::field::authorization]),
          std::string(message[http::field::content_type]),
          address_,
          message.body(),
          std::string(message["X-Forwarded-For"]),
          std::string(message[http::field::if_none_match]),
          std::chrono::steady_clock::now()};
}

void Session::OnBody(beast::error_code error) {
  if (error == http::error::body_limit) {
    Answer(Handler::TooLarge(server_.Settings().MaxUpload), false);
    return;
  }
  if (error) {
    Close();
    return;
  }
  const bool keepAlive = parser_->get().keep_alive() && !server_.Stopping();
  const bool head = parser_->get().method() == http::verb::head;
  // The work goes to a worker; its answer comes back to this session's
  // strand. The guard keeps the network running until it has.
  Request request = Received();
  WorkPool& pool = Handler::WritesArchive(request) ? server_.Writers() : server_.Workers();
  auto work = [self = shared_from_this(), request = std::move(request), keepAlive, head,
               guard = net::make_work_guard(stream_.get_executor())]() mutable {
    Response response = self->server_.Handling().Handle(request);
    net::post(self->stream_.get_executor(), [self, response = std::move(response), keepAlive, head]() mutable {
      self->Answer(std::move(response), keepAlive, head);
    });
    guard.reset();
  };
  if (!pool.TryRun(std::move(work))) {
    Answer(Handler::Busy("found every worker taken and --max-waiting waiting"), false, head);
  }
}

void Session::Answer(Response response, bool keepAlive, bool head) {
  auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.Status), 11);
  message->set(http::field::server, "sievebench-server");
  // No answer is read as other than the type it names (a JSON error as a
  // page, an uploaded file as a script).
  message->set("X-Content-Type-Options", "nosniff");
  if (!response.ContentType.empty()) {
    message->set(http::field::content_type, response.ContentType);
  }
  for (const auto& [name, value] : response.Headers) {
    message->set(name, value);
  }
  message->keep_alive(keepAlive);
  const size_t length = response.Body.size();
  message->body() = head ? std::string() : std::move(response.Body);
  message->prepare_payload();
  if (head) {
    message->content_length(length);
  }
  message_ = message;
  stream_.expires_after(WriteTime);
  http::async_write(stream_, *message, [self = shared_from_this(), keepAlive](beast::error_code error, size_t) {
    self->OnWritten(keepAlive, error);
  });
}

void Session::OnWritten(bool keepAlive, beast::error_code error) {
  message_.reset();
  if (error || !keepAlive) {
    Close();
    return;
  }
  ReadHead();
}

void Session::Close() {
  beast::error_code ignored;  // the peer may be gone already
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace

std::string Serve(const HttpSettings& settings, Handler& handler, const std::function<void(const std::string&)>& ready) {
  {
    Server server(settings, handler);
    if (std::string problem = server.Listen(ready); !problem.empty()) {
      return problem;
    }
    server.Run();
  }
  // Its signal set gone, a stop signal would have its default action again,
  // and a second one does come: coreutils' timeout signals the server, then
  // its whole process group. A server that has answered everything and is
  // on its way out with 0 must not die of it.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  return "";
}
