/*
 * Matches each request to an endpoint by Host, method and path, then sends the answer a test
 * scripted for it or a built-in one. The handler picks the answer first, waits out its delay, then
 * its hold, and writes the response last, so a stop during either wait leaves it unwritten. Test
 * threads and handlers meet in State, whose mutex and condition variable cover the held count, the
 * release counter and the stop flag.
 */
#include "support/fake_social_apis.h"

#include <condition_variable>
#include <mutex>

#include "common/text.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// Bounds the wait in hold(), so a test that forgets release_held() gets a request without its
// scripted answer instead of a hang.
constexpr auto kReleaseLimit = 60s;

struct EndpointRoute {
  SocialEndpoint endpoint;
  std::string_view host;
  std::string_view method;
  std::string_view path;
};

// A new endpoint needs a row here, or its requests get 404, and a case in default_answer.
constexpr EndpointRoute kRoutes[] = {
    {SocialEndpoint::XToken, FakeSocialApis::kXApiHost, "POST", "/2/oauth2/token"},
    {SocialEndpoint::XIdentity, FakeSocialApis::kXApiHost, "GET", "/2/users/me"},
    {SocialEndpoint::XPost, FakeSocialApis::kXApiHost, "POST", "/2/tweets"},
    {SocialEndpoint::GoogleToken, FakeSocialApis::kGoogleOAuthHost, "POST", "/token"},
    {SocialEndpoint::YouTubeChannels, FakeSocialApis::kYouTubeHost, "GET", "/youtube/v3/channels"},
};

std::optional<SocialEndpoint> endpoint_of(std::string_view host_header, std::string_view method,
                                          std::string_view path) {
  // A Host such as api.x.com:8443 is cut to api.x.com; without a colon, find gives npos and substr
  // keeps the whole text.
  const std::string_view host = host_header.substr(0, host_header.find(':'));
  for (const EndpointRoute& route : kRoutes) {
    if (equals_ignoring_ascii_case(route.host, host) && route.method == method && route.path == path) {
      return route.endpoint;
    }
  }
  return std::nullopt;
}

FakeAnswer default_answer(SocialEndpoint endpoint) {
  switch (endpoint) {
    case SocialEndpoint::XToken:
      return FakeAnswer::json(200, {{"token_type", "bearer"},
                                    {"expires_in", 7200},
                                    {"access_token", FakeSocialApis::kXFreshAccess},
                                    {"scope", "tweet.read tweet.write users.read offline.access"},
                                    {"refresh_token", FakeSocialApis::kXRotatedRefresh}});
    case SocialEndpoint::XIdentity:
      return FakeAnswer::json(200, {{"data", {{"id", "2244994945"}, {"name", "News Desk"}, {"username", "newsdesk"}}}});
    case SocialEndpoint::XPost: return FakeAnswer::json(201, {{"data", {{"id", "42"}, {"text", "posted"}}}});
    case SocialEndpoint::GoogleToken:
      return FakeAnswer::json(200, {{"access_token", FakeSocialApis::kGoogleFreshAccess},
                                    {"expires_in", 3599},
                                    {"scope", "https://www.googleapis.com/auth/youtube.readonly"},
                                    {"token_type", "Bearer"}});
    case SocialEndpoint::YouTubeChannels:
      return FakeAnswer::json(200,
                              {{"kind", "youtube#channelListResponse"},
                               {"items", Json::array({{{"id", "UC1"}, {"snippet", {{"title", "Dorv Channel"}}}}})}});
  }
  return FakeAnswer::json(404, nullptr);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns + into a space and %2F into 2 * 16 + 15 = 47, a slash. A percent sign without two hex
// digits after it, as in 100% or %zz, is kept as it stands.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SocialRequest::form() const {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest = raw.body;
  while (!rest.empty()) {
    // Splitting comes before decoding, so an encoded %26 or %3D stays inside its field. For a=1&b
    // the first pass takes a=1 and drops four characters; the second takes b, which has no equals
    // sign and gets an empty value.
    const std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    const auto equals = pair.find('=');
    fields.emplace_back(form_decode(pair.substr(0, equals)),
                        equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1)));
  }
  return fields;
}

std::optional<Json> SocialRequest::json() const { return parse_json(raw.body); }

struct FakeSocialApis::State {
  ScriptedAnswers<SocialEndpoint, FakeAnswer> scripts;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t held = 0;
  std::uint64_t releases = 0;
  bool stopping = false;

  // True when released; false when the fixture stops (or the hold ran out).
  bool hold() {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    // Each wait remembers the counter it started with: requests that came in at 3 all wake when
    // release_held() makes it 4, while one arriving later starts at 4 and waits for the next
    // release.
    const std::uint64_t generation = releases;
    const bool released =
        changed.wait_for(lock, kReleaseLimit, [&] { return releases != generation || stopping; }) && !stopping;
    // The count drops only once this thread has woken, so held_count() can still include a request
    // just after release_held().
    --held;
    changed.notify_all();
    return released;
  }
};

FakeSocialApis::FakeSocialApis(const TestTls& tls)
    : FakeService(tls, {kXApiHost, kGoogleOAuthHost, kYouTubeHost}), state_(std::make_shared<State>()) {
  // The handler shares ownership of State but reaches server_ through the fixture itself, which is
  // why the destructor stops the server before the members go.
  const auto serve = [state = state_, this](const httplib::Request& request, httplib::Response& response) {
    const auto endpoint = endpoint_of(request.get_header_value("Host"), request.method, request.path);
    if (!endpoint) {
      response.status = 404;
      return;
    }
    const FakeAnswer answer = state->scripts.next(*endpoint).value_or(default_answer(*endpoint));
    if (answer.delay.count() > 0 && !server_.sleep_unless_stopped(answer.delay)) return;
    if (answer.mode == FakeAnswer::Mode::HoldUntilReleased && !state->hold()) return;
    write_answer(answer, response);
  };
  server_.route("GET", ".*", serve);
  server_.route("POST", ".*", serve);
}

FakeSocialApis::~FakeSocialApis() { stop(); }

void FakeSocialApis::set_answer(SocialEndpoint endpoint, FakeAnswer answer) {
  state_->scripts.set(endpoint, std::move(answer));
}

void FakeSocialApis::queue(SocialEndpoint endpoint, FakeAnswer answer) {
  state_->scripts.queue(endpoint, std::move(answer));
}

std::size_t FakeSocialApis::held_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// Call this before release_held(), because a release reaches only requests already in hold().
bool FakeSocialApis::wait_for_held(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
}

void FakeSocialApis::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }
  state_->changed.notify_all();
}

std::vector<SocialRequest> FakeSocialApis::requests() const {
  std::vector<SocialRequest> described;
  for (RecordedRequest& recorded : server_.requests()) {
    SocialRequest request;
    // The endpoint is worked out before recorded is moved into raw, as the move may empty the
    // fields it is read from.
    request.endpoint = endpoint_of(recorded.header("Host").value_or(""), recorded.method, recorded.path);
    request.raw = std::move(recorded);
    described.push_back(std::move(request));
  }
  return described;
}

std::vector<SocialRequest> FakeSocialApis::requests(SocialEndpoint endpoint) const {
  std::vector<SocialRequest> matching;
  for (SocialRequest& request : requests()) {
    if (request.endpoint == endpoint) matching.push_back(std::move(request));
  }
  return matching;
}

void FakeSocialApis::stop() {
  {
    std::lock_guard lock(state_->mutex);
    // The flag is set before the server stops, so handlers in hold() wake at once instead of
    // sitting out the limit.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_.stop();
}

}  // namespace dorv::test
