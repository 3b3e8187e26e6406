#pragma once
// A fake HTTP server on 127.0.0.1 for the tests: real HTTPS (or plain HTTP) on a port the system
// chooses, routes registered at any time, and a record of every request exactly as it arrived.
// Point production https:// addresses at it with connect_to() and the test authority's CA file.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_tls.h"

namespace dorv::test {

// A port on 127.0.0.1 that nothing listens on (bound once to learn a free one, then closed).
int closed_loopback_port();

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // the target up to "?"
  std::string query;   // the target after "?", empty without one
  // The header lines as they arrived, in order, names in the sender's case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The head is recorded as it arrives, before the body has been read: a waiter that reads the
  // body waits for this.
  bool body_read = false;

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct PlainHttp {};

class FakeHttpsServer {
 public:
  // Handlers run on the server's worker threads, several at once when requests overlap.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // HTTPS with the server certificate of `tls` (which must outlive the server).
  explicit FakeHttpsServer(const TestTls& tls);
  // Plain HTTP.
  explicit FakeHttpsServer(PlainHttp);
  ~FakeHttpsServer();  // stop()
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // `method` is "GET", "POST", …; `path_pattern` a regular expression that must match the whole
  // path (without the query); its groups are in the request's `matches`. The latest matching route
  // wins, so a test can override what a fixture set up. Unmatched requests get an empty 404.
  void route(std::string method, std::string path_pattern, Handler handler);

  int port() const;
  bool is_https() const;
  // "HOST:443:127.0.0.1:PORT" (port 80 for plain HTTP) for HttpClientOptions::connect_to.
  std::string connect_to(std::string_view host) const;
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests have arrived (their heads are recorded before any
  // handler runs); false when that did not happen within `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Waits until `done` holds for the requests so far, checked as each arrives and again once its
  // body has been read; false when it did not within `limit`.
  bool wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                  std::chrono::milliseconds limit) const;

  // For slow handlers: sleeps for `duration`, but wakes as soon as the server stops. False when it
  // was stopped early.
  bool sleep_unless_stopped(std::chrono::milliseconds duration) const;
  bool stopping() const;
  // Stops accepting, ends open connections and waits for the handlers to return. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv::test
