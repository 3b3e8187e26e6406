#pragma once
// Fake model-provider APIs for the tests: one HTTPS server on 127.0.0.1 that answers under all
// seven providers' production hosts. Build the client with client_options() (curl's connect-to
// for every host plus the test authority) and the program's own https:// addresses reach it.
//
//   TestTls tls{FakeProviders::tls_names()};
//   FakeProviders fakes{tls};
//   fakes.queue_answer(Provider::Groq, FakeRoute::Call, FakeAnswer::json(429, {...}).with_header("retry-after", "7"));
//   auto http = HttpClient::create(fakes.client_options()).value();
//   ... fakes.requests(Provider::Groq, FakeRoute::Call).front().json ...
//
// Routes, each under the provider's own base path (Gemini "/v1beta", Groq "/openai/v1", OpenRouter
// "/api/v1", OpenAI, Anthropic and xAI "/v1", DeepSeek at the root): discovery GET "/models"
// (OpenRouter also "/key", "/models/user", "/credits"), and the call POST (Gemini
// "/models/ID:generateContent", Anthropic "/messages", the others "/chat/completions"); OpenRouter's
// image routes are GET "/images/models" and POST "/images" (Gemini makes pictures on its call
// route, and lists them among its models). The
// provider is told by the Host header. A route answers with its queued one-off answers first, in
// order, then its standing answer, else the default: 200 with an empty list for discovery
// ({"models":[]} on Gemini, {"data":[]} elsewhere, {"data":{}} for OpenRouter's key and credits)
// and 200 with the answer "OK" in the family's format for calls ({"data":[]} for both image routes). Anything else is
// an empty 404.
//
// Every wait in here is bounded, and everything held ends when the fixture stops or goes away.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "providers/provider.h"
#include "support/fake_https_server.h"
#include "support/fake_service.h"
#include "support/test_tls.h"

namespace dorv::test {

enum class FakeRoute { Models, Key, ModelsUser, Credits, Call, ImageModels, Images };

struct FakeAnswer {
  enum class Mode {
    Respond,            // answer at once (after `delay`)
    HoldUntilReleased,  // wait for release_held() (or the client leaving, or the stop), then answer
    CloseBeforeStatus,  // drop the connection without writing a status line
  };

  // How a padded body goes out: with its length declared in the head, or in chunks without one.
  enum class Length { Declared, Chunked };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  Mode mode = Mode::Respond;
  // When past the body's size, the body is followed by spaces up to this many bytes (JSON stays
  // JSON), made as the client takes them: an answer of hundreds of megabytes costs the fake
  // nothing.
  std::size_t padded_length = 0;
  Length length = Length::Declared;

  static FakeAnswer json(int status, const Json& body);
  static FakeAnswer text(int status, std::string body, std::string content_type = "text/plain");
  // A 3xx with a Location header and no body.
  static FakeAnswer redirect(std::string location, int status = 302);
  // `then` is sent once the hold ends.
  static FakeAnswer held(FakeAnswer then = json(200, Json::object()));
  static FakeAnswer close_before_status();
  // `whole` followed by spaces up to `total` bytes, sent as `length` says.
  static FakeAnswer padded(FakeAnswer whole, std::size_t total, Length length);

  FakeAnswer& with_header(std::string name, std::string value);
  FakeAnswer& after(std::chrono::milliseconds wait);
};

// A successful call answer carrying `text` in the provider family's format (Gemini candidates,
// Anthropic content blocks, chat-completion choices).
Json fake_call_answer(Provider provider, std::string_view text);
// {"error": error}, the shape every provider uses for failures.
Json fake_error_body(Json error);

// One request as the fake saw it.
struct FakeProviderRequest {
  std::optional<Provider> provider;  // from the Host header
  std::optional<FakeRoute> route;    // nothing for a path no route serves
  std::string model;                 // Gemini: from the call path; others: the body's "model"
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // as they arrived, in order
  std::string body;
  std::optional<Json> json;  // the body parsed, when it is JSON

  std::optional<std::string> header(std::string_view name) const;  // the first of that name, any case
  std::size_t header_count(std::string_view name) const;
};

class FakeProviders : public FakeService {
 public:
  // `tls` must carry tls_names() and outlive the fixture.
  explicit FakeProviders(const TestTls& tls);
  ~FakeProviders();  // stop()

  // The seven provider API hosts, then "localhost" and "127.0.0.1": the names for TestTls.
  static std::vector<std::string> tls_names();
  // The fake's own view of a provider's host and base path, independent of the program's table.
  static std::string_view host(Provider provider);
  static std::string_view base_path(Provider provider);

  // The answer for every later request of that route (until replaced).
  void set_answer(Provider provider, FakeRoute route, FakeAnswer answer);
  // A one-off answer, used before the standing one; several are used in the order queued.
  void queue_answer(Provider provider, FakeRoute route, FakeAnswer answer);

  // One successful call answer per text, in the provider's format, used in order: the scripted
  // replies of a desktop task's planning steps, say.
  void queue_call_texts(Provider provider, const std::vector<std::string>& texts);

  // Bytes of padded bodies that clients have taken so far, all routes together.
  std::size_t padded_bytes_sent() const;

  // Requests being held right now.
  std::size_t held_count() const;
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit) const;
  // Ends every current hold: each held request then sends its answer.
  void release_held();
  // Held requests whose client went away (closed the connection) before a release.
  std::size_t abandoned_count() const;
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds limit) const;

  std::vector<FakeProviderRequest> requests() const;
  std::vector<FakeProviderRequest> requests(Provider provider, FakeRoute route) const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // The first request from the `from`-th on (in arrival order) that `match` takes, once it has come
  // with its body; nothing when none did within `limit`.
  std::optional<FakeProviderRequest> wait_for_request(std::size_t from,
                                                      const std::function<bool(const FakeProviderRequest&)>& match,
                                                      std::chrono::milliseconds limit) const;

  // Ends every hold and stops the server. Idempotent.
  void stop();

 private:
  struct State;
  static void send_padded(const FakeAnswer& answer, const std::shared_ptr<State>& state, httplib::Response& response);

  std::shared_ptr<State> state_;
};

}  // namespace dorv::test
