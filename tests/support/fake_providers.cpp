/*
 * Plays seven model providers from one local server, following what a test has scripted. Each
 * request is resolved from its Host header, method and path to a provider and a route, which pick
 * the next scripted answer or the default; that answer's delay, mode and padding then decide how
 * it goes out. Handlers run on the server's threads and share one State with the test's thread,
 * through which requests are held, released and counted. The test's view of past requests resolves
 * the server's records with the same function, so both sides agree on provider and route.
 */
#include "support/fake_providers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/text.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// A hold that nobody releases still ends, so that a broken test cannot hang the run.
constexpr auto kHoldLimit = 60s;
// How often a hold looks at the client's connection and the stop flag.
constexpr auto kHoldPoll = 20ms;

struct FakeProviderEntry {
  std::string_view host;
  std::string_view base_path;
};

// Indexed by ordinal; written out here rather than taken from the program so that a wrong address
// in the program does not quietly reach a matching fake.
constexpr std::array<FakeProviderEntry, kProviderCount> kFakeTable = {{
    {"generativelanguage.googleapis.com", "/v1beta"},
    {"api.groq.com", "/openai/v1"},
    {"openrouter.ai", "/api/v1"},
    {"api.openai.com", "/v1"},
    {"api.anthropic.com", "/v1"},
    {"api.deepseek.com", ""},
    {"api.x.ai", "/v1"},
}};

std::vector<std::string_view> provider_hosts() {
  std::vector<std::string_view> hosts;
  for (const FakeProviderEntry& entry : kFakeTable) hosts.push_back(entry.host);
  return hosts;
}

std::optional<Provider> provider_of_host(std::string_view host_header) {
  const std::string_view host = host_header.substr(0, host_header.find(':'));
  for (Provider provider : kAllProviders) {
    if (equals_ignoring_ascii_case(kFakeTable[ordinal(provider)].host, host)) return provider;
  }
  return std::nullopt;
}

// A provider without a route means a known host asked for a path or method it does not serve.
struct Resolved {
  std::optional<Provider> provider;
  std::optional<FakeRoute> route;
  std::string model;  // Gemini call paths only
};

Resolved resolve(std::string_view host_header, std::string_view method, std::string_view path) {
  Resolved resolved;
  resolved.provider = provider_of_host(host_header);
  if (!resolved.provider) return resolved;
  const Provider provider = *resolved.provider;
  const std::string_view base = kFakeTable[ordinal(provider)].base_path;
  // Only the front is cut: "/openai/v1/models" on Groq leaves "/models", while DeepSeek's empty
  // base leaves the path whole.
  if (!path.starts_with(base)) return resolved;
  const std::string_view rest = path.substr(base.size());
  if (method == "GET") {
    if (rest == "/models") resolved.route = FakeRoute::Models;
    if (provider == Provider::OpenRouter) {
      if (rest == "/key") resolved.route = FakeRoute::Key;
      if (rest == "/models/user") resolved.route = FakeRoute::ModelsUser;
      if (rest == "/credits") resolved.route = FakeRoute::Credits;
      if (rest == "/images/models") resolved.route = FakeRoute::ImageModels;
    }
    return resolved;
  }
  if (method != "POST") return resolved;
  if (provider == Provider::OpenRouter && rest == "/images") {
    resolved.route = FakeRoute::Images;
    return resolved;
  }
  switch (request_family(provider)) {
    case RequestFamily::Gemini: {
      constexpr std::string_view kPrefix = "/models/";
      constexpr std::string_view kSuffix = ":generateContent";
      // The length test is strict so that the ID has at least one character and the two fixed
      // parts cannot overlap. They take 8 and 16 characters, so "/models/m1:generateContent", 26
      // long, passes and substr(8, 2) gives "m1".
      if (rest.size() > kPrefix.size() + kSuffix.size() && rest.starts_with(kPrefix) && rest.ends_with(kSuffix)) {
        resolved.route = FakeRoute::Call;
        resolved.model = std::string(rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - kSuffix.size()));
      }
      break;
    }
    case RequestFamily::Anthropic:
      if (rest == "/messages") resolved.route = FakeRoute::Call;
      break;
    case RequestFamily::OpenAiCompatible:
      if (rest == "/chat/completions") resolved.route = FakeRoute::Call;
      break;
  }
  return resolved;
}

FakeAnswer default_answer(Provider provider, FakeRoute route) {
  switch (route) {
    case FakeRoute::Models:
      return FakeAnswer::json(
          200, provider == Provider::Gemini ? Json{{"models", Json::array()}} : Json{{"data", Json::array()}});
    case FakeRoute::ModelsUser:
    case FakeRoute::ImageModels:
    case FakeRoute::Images: return FakeAnswer::json(200, {{"data", Json::array()}});
    case FakeRoute::Key:
    case FakeRoute::Credits: return FakeAnswer::json(200, {{"data", Json::object()}});
    case FakeRoute::Call: break;
  }
  return FakeAnswer::json(200, fake_call_answer(provider, "OK"));
}

// The server-side socket of the connection that carries `request`: the one whose local port is
// the server's and whose peer is the request's remote address. -1 when it cannot be found.
int connection_socket(const httplib::Request& request, int server_port) {
  std::error_code error;
  // The process's open descriptors include plain files and pipes; getsockname() fails on those,
  // which skips them. If the directory cannot be opened the loop is empty and the result is -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != server_port) {
      continue;
    }
    // The listening socket has the same local port but no peer, so getpeername() fails on it and
    // it is passed over.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ntohs(peer.sin_port) != request.remote_port) {
      continue;
    }
    return fd;
  }
  return -1;
}

// The zero timeout makes this a look and not a wait, so hold() can call it with the lock taken. An
// unknown socket (-1) counts as still connected; such a hold ends by release, stop or time limit.
bool client_went_away(int fd) {
  if (fd < 0) return false;
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Ends the connection without a word: the client sees it close before any status line.
void drop_connection(const httplib::Request& request, int server_port) {
  const int fd = connection_socket(request, server_port);
  // This is shutdown() and not close() because the server owns the descriptor and closes it
  // itself; closed here, its number could be reused before that.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

FakeProviderRequest describe(const RecordedRequest& recorded) {
  FakeProviderRequest request;
  const Resolved resolved = resolve(recorded.header("Host").value_or(""), recorded.method, recorded.path);
  request.provider = resolved.provider;
  request.route = resolved.route;
  request.model = resolved.model;
  request.method = recorded.method;
  request.path = recorded.path;
  request.query = recorded.query;
  request.headers = recorded.headers;
  request.body = recorded.body;
  request.json = recorded.body.empty() ? std::nullopt : parse_json(recorded.body);
  // A model found in a Gemini call path stands. Otherwise the body's "model" is used, and a
  // missing or non-string one leaves the name empty.
  if (request.model.empty() && request.json && request.json->is_object()) {
    const auto model = request.json->find("model");
    if (model != request.json->end() && model->is_string()) request.model = model->get<std::string>();
  }
  return request;
}

}  // namespace

FakeAnswer FakeAnswer::json(int status, const Json& body) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = to_json_text(body);
  return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

// Both empty strings matter: with neither body nor type, write_body() sets no content.
FakeAnswer FakeAnswer::redirect(std::string location, int status) {
  FakeAnswer answer = text(status, "", "");
  return answer.with_header("Location", std::move(location));
}

// Only the mode changes, so the status, headers, padding and delay of `then` still apply. The
// delay runs out before the hold begins.
FakeAnswer FakeAnswer::held(FakeAnswer then) {
  then.mode = Mode::HoldUntilReleased;
  return then;
}

FakeAnswer FakeAnswer::close_before_status() {
  FakeAnswer answer;
  answer.mode = Mode::CloseBeforeStatus;
  return answer;
}

// Only a total above the body's size has an effect: a 20-byte body with a total of 20 goes out as
// it is, whichever length is chosen.
FakeAnswer FakeAnswer::padded(FakeAnswer whole, std::size_t total, Length length) {
  whole.padded_length = total;
  whole.length = length;
  return whole;
}

FakeAnswer& FakeAnswer::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeAnswer& FakeAnswer::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

Json fake_call_answer(Provider provider, std::string_view text) {
  switch (request_family(provider)) {
    case RequestFamily::Gemini:
      return {{"candidates",
               Json::array({Json{{"content", {{"role", "model"}, {"parts", Json::array({Json{{"text", text}}})}}},
                                 {"finishReason", "STOP"}}})}};
    case RequestFamily::Anthropic:
      return {{"type", "message"},
              {"role", "assistant"},
              {"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
              {"stop_reason", "end_turn"}};
    case RequestFamily::OpenAiCompatible: break;
  }
  return {{"object", "chat.completion"},
          {"choices",
           Json::array({Json{
               {"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}})}};
}

Json fake_error_body(Json error) { return {{"error", std::move(error)}}; }

std::optional<std::string> FakeProviderRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t FakeProviderRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& header : headers) count += equals_ignoring_ascii_case(header.first, name) ? 1 : 0;
  return count;
}

// The fixture, the handlers and the writers of padded bodies each hold a shared_ptr to this, so it
// lives as long as the last of them. `mutex` guards the hold counts, `releases` and `stopping`;
// `scripts` locks itself, and `padded_sent` is atomic because bodies are written without the lock.
struct FakeProviders::State {
  ScriptedAnswers<std::pair<Provider, FakeRoute>, FakeAnswer> scripts;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t held = 0;
  std::size_t abandoned = 0;
  std::atomic<std::size_t> padded_sent = 0;
  // A count and not a flag, so that nobody has to reset it: a hold that began at 2 ends when it
  // sees 3, and one that begins at 3 waits for 4.
  std::uint64_t releases = 0;
  bool stopping = false;

  enum class HoldEnd { Released, ClientGone, Stopping };

  HoldEnd hold(int fd, const FakeHttpsServer& server) {
    std::unique_lock lock(mutex);
    // The count goes up and the generation is read under one lock. A test that sees this hold
    // through wait_for_held() and then calls release_held() therefore always moves `releases` past
    // the remembered value.
    ++held;
    changed.notify_all();
    const std::uint64_t generation = releases;
    const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
    HoldEnd end = HoldEnd::Released;
    for (;;) {
      // Checked first, so a release wins over a stop or a departed client seen at the same
      // wake-up. Reaching the limit also counts as Released, and the answer is then sent.
      if (releases != generation || std::chrono::steady_clock::now() >= deadline) break;
      if (stopping || server.stopping()) {
        end = HoldEnd::Stopping;
        break;
      }
      if (client_went_away(fd)) {
        end = HoldEnd::ClientGone;
        ++abandoned;
        break;
      }
      // release_held() and stop() notify, but a client closing its connection does not, so the
      // wait is kept short to notice it. The lock is given up meanwhile, which lets other holds
      // and the test proceed.
      changed.wait_for(lock, kHoldPoll);
    }
    --held;
    changed.notify_all();
    return end;
  }
};

namespace {

// Writes the bytes of a padded body from `offset` on, at most `most` of them: the body's own, then
// spaces. False when the client has gone.
bool write_padded(const FakeAnswer& answer, std::atomic<std::size_t>& sent, std::size_t offset, std::size_t most,
                  httplib::DataSink& sink) {
  static const std::string kSpaces(64 * 1024, ' ');
  const std::size_t left = answer.padded_length - offset;
  std::string_view piece =
      offset < answer.body.size() ? std::string_view(answer.body).substr(offset) : std::string_view(kSpaces);
  // With a 10-byte body padded to 100000 and no tighter `most`, offset 0 writes the 10 bytes,
  // offset 10 writes 65536 spaces and offset 65546 the last 34454.
  piece = piece.substr(0, std::min({piece.size(), left, most}));
  if (!sink.write(piece.data(), piece.size())) return false;
  sent += piece.size();
  return true;
}

}  // namespace

void FakeProviders::send_padded(const FakeAnswer& answer, const std::shared_ptr<State>& state,
                                httplib::Response& response) {
  // The server calls these lambdas after the handler has returned and its local answer is gone, so
  // each owns a copy of the answer and a share of the state.
  if (answer.length == FakeAnswer::Length::Declared) {
    response.set_content_provider(answer.padded_length, answer.content_type,
                                  [answer, state](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return write_padded(answer, state->padded_sent, offset, length, sink);
                                  });
    return;
  }
  response.set_chunked_content_provider(
      answer.content_type, [answer, state](std::size_t offset, httplib::DataSink& sink) {
        // Without a declared length only done() ends the body, so reaching the full size has to be
        // caught before writing more.
        if (offset >= answer.padded_length) {
          sink.done();
          return true;
        }
        return write_padded(answer, state->padded_sent, offset, answer.padded_length, sink);
      });
}

std::size_t FakeProviders::padded_bytes_sent() const { return state_->padded_sent.load(); }

FakeProviders::FakeProviders(const TestTls& tls)
    : FakeService(tls, provider_hosts()), state_(std::make_shared<State>()) {
  const auto serve = [state = state_, this](const httplib::Request& request, httplib::Response& response) {
    const Resolved resolved = resolve(request.get_header_value("Host"), request.method, request.path);
    if (!resolved.provider || !resolved.route) {
      response.status = 404;
      return;
    }
    // next() removes a queued answer, so it is spent even if the connection is dropped further
    // down.
    const FakeAnswer answer = state->scripts.next({*resolved.provider, *resolved.route})
                                  .value_or(default_answer(*resolved.provider, *resolved.route));
    // The delay comes before the mode is looked at, so it also puts off a close or the start of a
    // hold. A stop during the delay drops the connection unanswered.
    if (answer.delay.count() > 0 && !server_.sleep_unless_stopped(answer.delay)) {
      drop_connection(request, server_.port());
      return;
    }
    if (answer.mode == FakeAnswer::Mode::CloseBeforeStatus) {
      drop_connection(request, server_.port());
      return;
    }
    if (answer.mode == FakeAnswer::Mode::HoldUntilReleased &&
        state->hold(connection_socket(request, server_.port()), server_) != State::HoldEnd::Released) {
      drop_connection(request, server_.port());
      return;
    }
    write_head(answer, response);
    if (answer.padded_length > answer.body.size()) {
      send_padded(answer, state, response);
      return;
    }
    write_body(answer, response);
  };
  // These patterns match every path, yet a route that a test adds later through server() still
  // wins, because the latest match is used.
  server_.route("GET", ".*", serve);
  server_.route("POST", ".*", serve);
}

// Handlers reach server_ through `this`, so they have to finish while the object is still whole.
FakeProviders::~FakeProviders() { stop(); }

std::vector<std::string> FakeProviders::tls_names() { return names_for(provider_hosts()); }

std::string_view FakeProviders::host(Provider provider) { return kFakeTable[ordinal(provider)].host; }
std::string_view FakeProviders::base_path(Provider provider) { return kFakeTable[ordinal(provider)].base_path; }

void FakeProviders::set_answer(Provider provider, FakeRoute route, FakeAnswer answer) {
  state_->scripts.set({provider, route}, std::move(answer));
}

void FakeProviders::queue_answer(Provider provider, FakeRoute route, FakeAnswer answer) {
  state_->scripts.queue({provider, route}, std::move(answer));
}

void FakeProviders::queue_call_texts(Provider provider, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    queue_answer(provider, FakeRoute::Call, FakeAnswer::json(200, fake_call_answer(provider, text)));
  }
}

std::size_t FakeProviders::held_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// `held` is a current level, not a total: a count of 2 is met only while two requests are held
// together.
bool FakeProviders::wait_for_held(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
}

void FakeProviders::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    // Only holds under way see this change; later ones wait for the next release. Taking the lock
    // keeps the change from falling between a hold's check and its wait, where the notification
    // would be missed.
    ++state_->releases;
  }
  state_->changed.notify_all();
}

std::size_t FakeProviders::abandoned_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->abandoned;
}

// Unlike `held` this total never falls, so clients that left before the call count too.
bool FakeProviders::wait_for_abandoned(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->abandoned >= count; });
}

std::vector<FakeProviderRequest> FakeProviders::requests() const {
  std::vector<FakeProviderRequest> described;
  for (const RecordedRequest& recorded : server_.requests()) described.push_back(describe(recorded));
  return described;
}

std::vector<FakeProviderRequest> FakeProviders::requests(Provider provider, FakeRoute route) const {
  std::vector<FakeProviderRequest> matching;
  for (FakeProviderRequest& request : requests()) {
    // An unknown host or path leaves an empty optional, which equals no value, so such requests
    // are left out.
    if (request.provider == provider && request.route == route) matching.push_back(std::move(request));
  }
  return matching;
}

std::size_t FakeProviders::request_count() const { return server_.request_count(); }

bool FakeProviders::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  return server_.wait_for_requests(count, limit);
}

std::optional<FakeProviderRequest> FakeProviders::wait_for_request(
    std::size_t from, const std::function<bool(const FakeProviderRequest&)>& match,
    std::chrono::milliseconds limit) const {
  std::optional<FakeProviderRequest> found;
  server_.wait_until(
      [&](const std::vector<RecordedRequest>& records) {
        // Indexes count from 0: with `from` at 3 the first three requests are skipped, so a
        // request_count() taken before an action limits the search to what came after.
        for (std::size_t i = from; i < records.size(); ++i) {
          FakeProviderRequest request = describe(records[i]);
          if (match(request)) {
            found = std::move(request);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

void FakeProviders::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // Comes last because it waits for the handlers to return, and the held ones have just been woken
  // to do so. `stopping` is never cleared, so a hold that starts later ends at once.
  server_.stop();
}

}  // namespace dorv::test
