#pragma once
// What the fake services of the tests share: one HTTPS server on 127.0.0.1 that answers under a
// service's production hosts, reached through connect-to with the test authority as the only one
// trusted; the answers a test scripts for each of its routes; and several fakes behind one
// authority for a test whose program reaches more than one service.
#include <httplib.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "support/fake_https_server.h"
#include "support/test_tls.h"

namespace dorv::test {

struct FakeAnswer;

// The answers a test gave a fake, by route: one-off answers first, in the order queued, then the
// standing one. Nothing when there is neither: the fake's own default answers then.
template <class Key, class Answer>
class ScriptedAnswers {
 public:
  void set(Key key, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[std::move(key)].standing = std::move(answer);
  }
  void queue(Key key, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[std::move(key)].queued.push_back(std::move(answer));
  }
  std::optional<Answer> next(const Key& key) {
    std::lock_guard lock(mutex_);
    auto found = scripts_.find(key);
    if (found == scripts_.end()) return std::nullopt;
    Script& script = found->second;
    if (script.queued.empty()) return script.standing;
    Answer answer = std::move(script.queued.front());
    script.queued.pop_front();
    return answer;
  }

 private:
  struct Script {
    std::deque<Answer> queued;
    std::optional<Answer> standing;
  };
  std::mutex mutex_;
  std::map<Key, Script> scripts_;
};

// The answer's status and headers.
void write_head(const FakeAnswer& answer, httplib::Response& response);
// The answer's whole body with its type; an answer with neither sends none.
void write_body(const FakeAnswer& answer, httplib::Response& response);
inline void write_answer(const FakeAnswer& answer, httplib::Response& response) {
  write_head(answer, response);
  write_body(answer, response);
}

// One fake service: its server, and a client that reaches it under the service's hosts.
class FakeService {
 public:
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Connect-to for each of the service's hosts, and the test authority as the only one trusted.
  HttpClientOptions client_options() const;
  // The server underneath, for routes of a test's own (they take precedence over the fake's).
  FakeHttpsServer& server() { return server_; }

 protected:
  // `tls` must carry names_for(hosts) and outlive the fake; `hosts` name storage that lasts.
  FakeService(const TestTls& tls, std::vector<std::string_view> hosts);
  ~FakeService() = default;

  // `hosts`, then "localhost" and "127.0.0.1": the names a fake's TestTls must carry.
  static std::vector<std::string> names_for(const std::vector<std::string_view>& hosts);

  FakeHttpsServer server_;

 private:
  const TestTls& tls_;
  std::vector<std::string_view> hosts_;
};

// The names one TestTls must carry for every fake of `Fakes` to be served under it.
template <class... Fakes>
std::vector<std::string> tls_names_of() {
  std::vector<std::string> names;
  (std::ranges::copy(Fakes::tls_names(), std::back_inserter(names)), ...);
  return names;
}

// One client's options that reach each of `fakes`, all behind one test authority.
template <class First, class... Rest>
HttpClientOptions client_options_of(const First& first, const Rest&... rest) {
  HttpClientOptions options = first.client_options();
  (std::ranges::copy(rest.client_options().connect_to, std::back_inserter(options.connect_to)), ...);
  return options;
}

}  // namespace dorv::test
