/*
 * Runs an HTTP or HTTPS server on a loopback port and keeps a record of each request as it
 * arrived. Impl wraps httplib's server with its own connection loop: a worker does the handshake,
 * then for each request record_head stores the head and dispatch adds the body and calls the
 * matching route. Records, routes and the stop flag share one mutex and one condition variable,
 * which the waiting methods of FakeHttpsServer sleep on. The constructor returns once the accept
 * loop runs; routes can be added after that, and stop() joins the server thread.
 */
#include "support/fake_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/text.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace dorv::test {

// The address leaves the port at 0, so the kernel picks a free one and getsockname reads it back.
// The socket is bound but never listens, and it is closed before returning, so a connection to the
// port is refused unless something else takes it in the meantime.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}
namespace {

using namespace std::chrono_literals;

// A connection waits this long for its next request before the server closes it.
constexpr auto kKeepAliveIdle = 5s;
// Reading the rest of a request that has begun.
constexpr auto kReadWait = 10s;
// How often waiting connections look at the stop flag.
constexpr int kStopPollMilliseconds = 20;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Turns a failed setup step into a std::runtime_error, so that a fixture which cannot serve fails
// in its constructor rather than later in a test.
void require_server(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("fake HTTP server: ") + what);
}

using SslContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

SslContextPtr make_server_context(const TestTls& tls) {
  SslContextPtr context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  require_server(context != nullptr, "TLS context");
  // The BIO reads the PEM text in place rather than copying it; it is needed only until the
  // certificate has been parsed below.
  std::unique_ptr<BIO, decltype(&BIO_free)> certificate_bio(
      BIO_new_mem_buf(tls.server_certificate_pem().data(), static_cast<int>(tls.server_certificate_pem().size())),
      &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(tls.server_key_pem().data(), static_cast<int>(tls.server_key_pem().size())), &BIO_free);
  require_server(certificate_bio && key_bio, "TLS material");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  require_server(certificate && key, "reading the server certificate");
  // The context takes its own references to the certificate and key, so the local owners may free
  // theirs on return. The last check fails when the key does not belong to the certificate.
  require_server(SSL_CTX_use_certificate(context.get(), certificate.get()) == 1 &&
                     SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1 &&
                     SSL_CTX_check_private_key(context.get()) == 1,
                 "installing the server certificate");
  return context;
}

// For a family other than IPv4 and IPv6, `ip` becomes empty and `port` keeps the value it had.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// One accepted connection, TLS or plain, as the stream httplib reads requests from. Everything
// read is kept, so that the request head can be recorded exactly as it arrived (httplib itself
// keeps headers sorted by name).
class ConnectionStream : public httplib::Stream {
 public:
  // Borrows all three: the connection loop closes the socket and frees `ssl`, and the flag belongs
  // to Impl. A null `ssl` means plain HTTP.
  ConnectionStream(int socket, SSL* ssl, const std::atomic<bool>& stopping)
      : socket_(socket), ssl_(ssl), stopping_(stopping) {}

  // Until bytes can be read, `limit` passes, or the server stops.
  bool wait_readable(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // OpenSSL may hold decrypted bytes while the socket itself is quiet, and poll would then
      // wait for data that is already here. Looking before the stop flag also lets those bytes be
      // read during a stop.
      if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
      if (stopping_) return false;
      pollfd entry{socket_, POLLIN, 0};
      // Waits in slices of 20 ms so that a stop is noticed soon. A hangup also makes poll return
      // above 0; the read that follows reports it.
      const int ready = ::poll(&entry, 1, kStopPollMilliseconds);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      // Checked after the poll, so even a limit of 0 looks at the socket once.
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  bool is_readable() const override {
    return wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(kReadWait));
  }
  bool is_writable() const override {
    pollfd entry{socket_, POLLOUT, 0};
    return ::poll(&entry, 1, 5000) > 0;
  }

  ssize_t read(char* buffer, size_t size) override {
    // Gives -1 both when the rest of a request does not come within kReadWait and when the server
    // stops, so a half-sent request cannot keep a worker.
    if (!is_readable()) return -1;
    // SSL_read takes an int, so a larger size is capped; reading fewer bytes than asked is allowed
    // here.
    const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const ssize_t got = ssl_ != nullptr ? SSL_read(ssl_, buffer, wanted) : ::recv(socket_, buffer, size, 0);
    if (got <= 0) return got == 0 ? 0 : -1;
    // Appends exactly what httplib is given. record_head and body_as_sent rely on this copy being
    // complete from the start of the request.
    raw_.append(buffer, static_cast<std::size_t>(got));
    return got;
  }

  ssize_t write(const char* data, size_t size) override {
    if (ssl_ != nullptr) {
      const int written = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
      return written > 0 ? written : -1;
    }
    // MSG_NOSIGNAL covers plain connections only; OpenSSL writes to the socket itself, which is
    // why start() ignores SIGPIPE for the whole process.
    const ssize_t written = ::send(socket_, data, size, MSG_NOSIGNAL);
    return written > 0 ? written : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
  }
  socket_t socket() const override { return socket_; }

  std::string& raw() { return raw_; }

 private:
  int socket_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::string raw_;
};

// The index of the record of the request that this worker thread is serving, and everything read
// from its connection for that request.
thread_local std::size_t current_record = SIZE_MAX;
// Points into the ConnectionStream on the worker's stack, so the connection loop resets it before
// that stream goes away.
thread_local const std::string* current_raw = nullptr;

// httplib takes a multipart body apart into its own map (sorted by name) and leaves the request's
// body empty: the bytes as they came keep the parts in the order they were sent.
std::string body_as_sent(const httplib::Request& request) {
  // For bodies that httplib leaves in the request, its own copy is used. The raw bytes serve only
  // for a multipart body that was taken apart.
  if (!request.body.empty() || current_raw == nullptr || !request.is_multipart_form_data()) return request.body;
  const auto head_end = current_raw->find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : current_raw->substr(head_end + 4);
}

}  // namespace

// The first match wins when a header was sent twice; header_count tells whether it was.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& header : headers) count += equals_ignoring_ascii_case(header.first, name) ? 1 : 0;
  return count;
}

struct FakeHttpsServer::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  // httplib's server with our own connection loop, which records each request head.
  class Server : public httplib::Server {
   public:
    explicit Server(Impl& owner) : owner_(owner) {}

    // httplib listens with a backlog of 5: more clients connecting at once would lose their SYN
    // and wait a second for the retry. Calling listen again on the bound socket widens it.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

   private:
    // Runs on a worker and owns `socket` from here on: both ways out close it. It serves requests
    // one after another until the client closes, stays idle for kKeepAliveIdle, or the server
    // stops.
    bool process_and_close_socket(socket_t socket) override {
      timeval limit{5, 0};  // a client that stalls in the handshake cannot hold up stop()
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = nullptr;
      if (owner_.tls_context) {
        ssl = SSL_new(owner_.tls_context.get());
        if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1) {
          // OpenSSL's error queue belongs to the thread, and this worker goes on to serve other
          // connections, so a failed handshake must not leave its errors behind. SSL_free accepts
          // null and leaves the socket open, hence the separate close.
          ERR_clear_error();
          SSL_free(ssl);
          ::close(socket);
          return false;
        }
      }
      ConnectionStream stream(socket, ssl, owner_.stopping);
      current_raw = &stream.raw();
      while (stream.wait_readable(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveIdle))) {
        // Starts the copy afresh for each request on a kept-alive connection; otherwise
        // record_head would parse the first request's head again.
        stream.raw().clear();
        bool closed = false;
        const bool answered =
            process_request(stream, /*close_connection=*/false, closed,
                            [&](httplib::Request& request) { owner_.record_head(stream.raw(), request); });
        if (!answered || closed) break;
      }
      if (ssl != nullptr) {
        // Sends the TLS close notice without waiting for the client's own.
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ERR_clear_error();
      current_raw = nullptr;
      ::shutdown(socket, SHUT_RDWR);
      ::close(socket);
      return true;
    }

    Impl& owner_;
  };

  // Null for plain HTTP. The connection loop tests this to choose between TLS and plain, so it
  // must be set before start().
  SslContextPtr tls_context{nullptr, &SSL_CTX_free};
  std::atomic<bool> stopping{false};
  // Guards `records` and `routes`, and is held while `stopping` is set. `changed` is notified for
  // a new head, for a body that has come, and on stop.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> records;
  std::vector<Route> routes;
  Server server{*this};
  std::thread thread;
  int port = 0;
  std::once_flag stop_once;

  void start() {
    // Writing to a connection the client already dropped must not end the test program.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    server.set_tcp_nodelay(true);
    // Each open connection holds a worker while it waits for its next request.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // httplib gets one catch-all per method and the real choice is made in dispatch, so route()
    // can add routes under our own lock while the server is already running.
    const httplib::Server::Handler dispatch = [this](const httplib::Request& request, httplib::Response& response) {
      this->dispatch(request, response);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Patch(".*", dispatch);
    server.Delete(".*", dispatch);
    server.Options(".*", dispatch);
    port = server.bind_to_any_port("127.0.0.1");
    // Throws before the thread exists, so a failed start leaves nothing to join.
    require_server(port > 0, "binding a port on 127.0.0.1");
    server.widen_backlog();
    thread = std::thread([this] { server.listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs.
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  void record_head(const std::string& raw, const httplib::Request& request) {
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    // Splits the target as sent: "/a?x=1" gives path "/a" and query "x=1"; without a question mark
    // the path is the whole target. Percent escapes stay in the record, while dispatch matches the
    // path httplib has decoded.
    const auto question = record.target.find('?');
    record.path = record.target.substr(0, question);
    if (question != std::string::npos) record.query = record.target.substr(question + 1);
    std::string_view head(raw);
    head = head.substr(0, head.find("\r\n\r\n"));
    const auto first_line_end = head.find("\r\n");
    // Drops the request line; what remains is one header per line, in the order and spelling the
    // client used.
    head = first_line_end == std::string_view::npos ? std::string_view() : head.substr(first_line_end + 2);
    while (!head.empty()) {
      const auto end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
      // The first colon ends the name, so "Host: localhost:8443" gives the value "localhost:8443"
      // after trimming. A line without a colon is skipped.
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      record.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    std::lock_guard lock(mutex);
    // Taken under the same lock as the push, so no other worker's record can slip in between. An
    // index stays valid when the vector grows, where a pointer would not.
    current_record = records.size();
    records.push_back(std::move(record));
    changed.notify_all();
  }

  void dispatch(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    // A copy, because the request is const and regex_match has to fill `matches`. The matches hold
    // iterators into the path, so the pattern must run on the path of this same copy.
    httplib::Request matched = request;
    {
      std::lock_guard lock(mutex);
      // Before a worker has recorded anything its index is SIZE_MAX, which fails this test.
      if (current_record < records.size()) {
        records[current_record].body = body_as_sent(request);
        records[current_record].body_read = true;
        changed.notify_all();
      }
      // Goes from the newest route back, so a test can override an earlier route by adding another
      // for the same path. The pattern must match the whole path, not a part of it.
      for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
        if (route->method == request.method && std::regex_match(matched.path, matched.matches, route->pattern)) {
          handler = route->handler;
          break;
        }
      }
    }
    if (!handler) {
      response.status = 404;
      return;
    }
    // Called with the lock released: a handler may sleep, or call methods such as requests() or
    // sleep_unless_stopped() that take the same mutex.
    handler(matched, response);
  }

  // Later calls do nothing, and one made during a stop waits for it to finish. A handler must not
  // call this: the join waits for the workers, so it would wait for itself.
  void stop() {
    std::call_once(stop_once, [this] {
      {
        std::lock_guard lock(mutex);
        // Set under the mutex although it is atomic: otherwise a waiter could find it false, miss
        // the notification and sleep out its full time.
        stopping = true;
      }
      changed.notify_all();
      server.stop();
      // The server thread ends after httplib has shut down its worker pool, so no handler is
      // running once this returns. The records stay readable.
      if (thread.joinable()) thread.join();
    });
  }
};

FakeHttpsServer::FakeHttpsServer(const TestTls& tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls_context = make_server_context(tls);
  impl_->start();
}

FakeHttpsServer::FakeHttpsServer(PlainHttp) : impl_(std::make_unique<Impl>()) { impl_->start(); }

FakeHttpsServer::~FakeHttpsServer() { stop(); }

// An invalid pattern throws std::regex_error here, in the test's own thread, and adds nothing.
void FakeHttpsServer::route(std::string method, std::string path_pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::regex(path_pattern), std::move(handler)});
}

int FakeHttpsServer::port() const { return impl_->port; }

bool FakeHttpsServer::is_https() const { return impl_->tls_context != nullptr; }

std::string FakeHttpsServer::connect_to(std::string_view host) const {
  return std::string(host) + (is_https() ? ":443" : ":80") + ":127.0.0.1:" + std::to_string(port());
}

// The path is appended as it is, so it should begin with a slash.
std::string FakeHttpsServer::url(std::string_view path) const {
  return std::string(is_https() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::size_t FakeHttpsServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

// Counts recorded heads, so the last body may still be on its way when this returns true;
// wait_until can look at body_read as well.
bool FakeHttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->records.size() >= count; });
}

bool FakeHttpsServer::wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                                 std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // `done` runs with the mutex held, so it must look only at the list it is given: calling
  // requests() or request_count() from it would lock the same mutex twice.
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->records); });
}

// True when the full time has passed, false as soon as the server stops, or at once if it already
// has. New requests also wake the wait, but the predicate sends it back to sleep.
bool FakeHttpsServer::sleep_unless_stopped(std::chrono::milliseconds duration) const {
  std::unique_lock lock(impl_->mutex);
  return !impl_->changed.wait_for(lock, duration, [&] { return impl_->stopping.load(); });
}

bool FakeHttpsServer::stopping() const { return impl_->stopping; }

void FakeHttpsServer::stop() { impl_->stop(); }

}  // namespace dorv::test
