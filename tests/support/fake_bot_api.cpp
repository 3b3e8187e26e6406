/*
 * Answers bot calls with scripted, default or deliberately broken replies, and turns the recorded
 * HTTP traffic back into bot calls. The constructor installs one catch-all POST route: it finds
 * the service from the Host header and the method from the path, takes the next scripted answer or
 * a default, then either writes it whole or leaves httplib a content provider that streams it.
 * Those providers run after the route handler has returned, so they reach the counters through a
 * shared State. The inspection methods rebuild their lists from the server's records on each call.
 */
#include "support/fake_bot_api.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/text.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// A streaming answer nobody reads to its end still ends, so that a broken test cannot hang the run.
constexpr auto kStreamLimit = 60s;
// The size of one filler write in an endless answer, so streamed_bytes() grows in steps of 65536
// once the opening is out.
constexpr std::size_t kChunk = 64 * 1024;

struct ServiceHost {
  BotService service;
  std::string_view host;
};

// Written out here rather than taken from the program, so that a wrong address in the program
// does not quietly reach a matching fake.
constexpr std::array<ServiceHost, 2> kHosts = {{
    {BotService::Telegram, "api.telegram.org"},
    {BotService::Bale, "tapi.bale.ai"},
}};

std::vector<std::string_view> service_hosts() {
  std::vector<std::string_view> hosts;
  for (const ServiceHost& entry : kHosts) hosts.push_back(entry.host);
  return hosts;
}

// The port is cut off first, so "api.telegram.org:443" is compared as "api.telegram.org"; without
// a colon, find gives npos and substr keeps the whole text. A name outside kHosts gives nothing,
// which the route turns into a 404.
std::optional<BotService> service_of_host(std::string_view host_header) {
  const std::string_view host = host_header.substr(0, host_header.find(':'));
  for (const ServiceHost& entry : kHosts) {
    if (equals_ignoring_ascii_case(entry.host, host)) return entry.service;
  }
  return std::nullopt;
}

// "/bot<token>/<method>": the token and the method, or nothing for another path.
std::optional<std::pair<std::string, std::string>> split_path(std::string_view path) {
  if (!path.starts_with("/bot")) return std::nullopt;
  // The last slash divides the two: in "/bot7:abc/getMe" it is at 9, so the token is the 5
  // characters from index 4, "7:abc", and the method is "getMe".
  const auto slash = path.rfind('/');
  // With no slash after "/bot", rfind finds the one at 0, and `slash - 4` would wrap around. At
  // exactly 4, as in "/bot/getMe", the path is accepted with an empty token.
  if (slash < 4) return std::nullopt;
  return std::pair{std::string(path.substr(4, slash - 4)), std::string(path.substr(slash + 1))};
}

BotAnswer default_answer(std::string_view method) {
  if (method == "getMe") {
    return BotAnswer::ok({{"id", FakeBotApi::kDefaultBotId}, {"is_bot", true}, {"username", "dorv_test_bot"}});
  }
  if (method == "getUpdates") return BotAnswer::ok(Json::array());
  return BotAnswer::ok(true);
}

}  // namespace

BotAnswer BotAnswer::ok(const Json& result) { return FakeAnswer::json(200, {{"ok", true}, {"result", result}}); }

BotAnswer BotAnswer::declared_then_stall(std::uint64_t length, int status) {
  // For this kind the route uses only the head of `whole`; the null body is not passed to
  // write_body.
  BotAnswer answer(FakeAnswer::json(status, nullptr));
  answer.kind = Body::DeclaredThenStall;
  answer.declared_length = length;
  return answer;
}

BotAnswer BotAnswer::endless() {
  BotAnswer answer(FakeAnswer::json(200, nullptr));
  answer.kind = Body::Endless;
  return answer;
}

BotAnswer BotAnswer::cut_short(std::string sent, std::uint64_t length, int status) {
  BotAnswer answer(FakeAnswer::text(status, std::move(sent), "application/json"));
  answer.kind = Body::CutShort;
  answer.declared_length = length;
  return answer;
}

std::optional<std::string> BotRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

// Shared by the fixture and the callbacks it gives to httplib. `dropped` changes under `mutex`, so
// a waiter on `changed` cannot miss it; `streamed` is atomic because worker threads add to it
// without the lock.
struct FakeBotApi::State {
  ScriptedAnswers<std::pair<BotService, std::string>, BotAnswer> scripts;
  std::mutex mutex;
  std::atomic<std::uint64_t> streamed{0};
  std::size_t dropped = 0;  // streaming answers whose writes failed: the client left
  std::condition_variable changed;

  void count_dropped() {
    {
      std::lock_guard lock(mutex);
      ++dropped;
    }
    changed.notify_all();
  }
};

FakeBotApi::FakeBotApi(const TestTls& tls) : FakeService(tls, service_hosts()), state_(std::make_shared<State>()) {
  server_.route("POST", ".*", [state = state_, this](const httplib::Request& request, httplib::Response& response) {
    const auto service = service_of_host(request.get_header_value("Host"));
    const auto call = split_path(request.path);
    // The server records a request before dispatching it, so a call refused here still shows up in
    // requests().
    if (!service || !call) {
      response.status = 404;
      return;
    }
    // Scripts are keyed by service and method together: an answer set for one service's getChat
    // leaves the other's alone. The token plays no part in the choice.
    BotAnswer answer = state->scripts.next({*service, call->second}).value_or(default_answer(call->second));
    // False means the server is stopping, so the handler gives up rather than hold back the join
    // in stop().
    if (answer.whole.delay.count() > 0 && !server_.sleep_unless_stopped(answer.whole.delay)) return;
    write_head(answer.whole, response);
    const auto deadline = std::chrono::steady_clock::now() + kStreamLimit;
    // Copies the deadline because the handler's locals are gone by the time a provider calls this.
    // The limit counts from the end of the answer's delay, not from the arrival of the request.
    auto running = [this, deadline] { return !server_.stopping() && std::chrono::steady_clock::now() < deadline; };
    switch (answer.kind) {
      case BotAnswer::Body::Whole: write_body(answer.whole, response); return;
      case BotAnswer::Body::DeclaredThenStall:
        // A client that waits for the declared body waits for ever; one that refuses it leaves at once.
        response.set_content_provider(answer.declared_length, "application/json",
                                      [state, running, this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                        while (running()) {
                                          if (!sink.write(" ", 1)) return false;
                                          // Counted after the write succeeded: about 10 bytes a
                                          // second.
                                          state->streamed += 1;
                                          if (!server_.sleep_unless_stopped(100ms)) return false;
                                        }
                                        // Returning false tells httplib that the body could not be
                                        // completed, so the exchange ends instead of the provider
                                        // being called again.
                                        return false;
                                      });
        return;
      case BotAnswer::Body::CutShort:
        // Refusing to go on after the part ends the answer there: the server drops the connection.
        response.set_content_provider(
            answer.declared_length, answer.whole.content_type,
            [part = answer.whole.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // httplib calls again with the offset reached so far. With 5 bytes to send and 100
              // declared, the call at offset 0 writes 5 and the next, at offset 5, stops here.
              if (offset >= part.size()) return false;
              return sink.write(part.data() + offset, part.size() - offset);
            });
        return;
      case BotAnswer::Body::Endless:
        response.set_chunked_content_provider("application/json",
                                              [state, running](std::size_t offset, httplib::DataSink& sink) {
                                                static const std::string kOpening = R"({"ok":true,"result":")";
                                                static const std::string kFiller(kChunk, 'x');
                                                if (!running()) return false;
                                                // The offset counts body bytes already written, so
                                                // just the first call sees 0 and sends the 21-byte
                                                // opening. After one filler chunk `streamed` is 21 +
                                                // 65536 = 65557.
                                                const std::string& chunk = offset == 0 ? kOpening : kFiller;
                                                if (!sink.write(chunk.data(), chunk.size())) {
                                                  // Only a failed write counts as dropped; a stream
                                                  // ended by stop() or by the time limit returns above
                                                  // without being counted.
                                                  state->count_dropped();
                                                  return false;
                                                }
                                                state->streamed += chunk.size();
                                                return true;
                                              });
        return;
    }
  });
}

// Stops the server while the members are still alive, since the route and its providers use
// `this`.
FakeBotApi::~FakeBotApi() { stop(); }

std::vector<std::string> FakeBotApi::tls_names() { return names_for(service_hosts()); }

std::string_view FakeBotApi::host(BotService service) {
  for (const ServiceHost& entry : kHosts) {
    if (entry.service == service) return entry.host;
  }
  return {};
}

void FakeBotApi::set_answer(BotService service, std::string method, BotAnswer answer) {
  state_->scripts.set({service, std::move(method)}, std::move(answer));
}

void FakeBotApi::queue(BotService service, std::string method, BotAnswer answer) {
  state_->scripts.queue({service, std::move(method)}, std::move(answer));
}

// Works on a copy of the server's records, so the result does not change as more calls arrive. A
// request still being read appears with body_read false and an empty body.
std::vector<BotRequest> FakeBotApi::requests() const {
  std::vector<BotRequest> described;
  for (const RecordedRequest& recorded : server_.requests()) {
    BotRequest request;
    request.service = service_of_host(recorded.header("Host").value_or(""));
    // A path of another shape leaves token and method empty but keeps the entry, so methods() has
    // an empty name in that place and the order of calls stays true.
    if (auto call = split_path(recorded.path)) {
      request.token = call->first;
      request.method = call->second;
    }
    request.http_method = recorded.method;
    request.headers = recorded.headers;
    request.body = recorded.body;
    request.body_read = recorded.body_read;
    request.json = recorded.body.empty() ? std::nullopt : parse_json(recorded.body);
    described.push_back(std::move(request));
  }
  return described;
}

std::vector<std::string> FakeBotApi::methods() const {
  std::vector<std::string> names;
  for (const BotRequest& request : requests()) names.push_back(request.method);
  return names;
}

std::uint64_t FakeBotApi::streamed_bytes() const { return state_->streamed; }

bool FakeBotApi::wait_for_dropped_streams(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before waiting, so streams dropped earlier count too, and a count of
  // 0 returns true at once. On timeout the result is whether the count has been reached by then.
  return state_->changed.wait_for(lock, limit, [&] { return state_->dropped >= count; });
}

void FakeBotApi::stop() { server_.stop(); }

}  // namespace dorv::test
