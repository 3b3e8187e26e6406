// The HTTP client against fake HTTPS servers on loopback: production https:// addresses are mapped
// to the fake server with connect-to, and the client trusts only the test authority.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "support/fake_https_server.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::closed_loopback_port;
using test::FakeHttpsServer;
using test::RecordedRequest;
using test::TestTls;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The mapping in mapped_options() is keyed by these host names, and many tests below spell the
// OpenAI address out as a literal. Changing only the constant would leave those requests without a
// mapping to the fake server.
constexpr const char* kOpenAi = "api.openai.com";
constexpr const char* kGemini = "generativelanguage.googleapis.com";
// Where Debian keeps the system's authorities in one file.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// The length comes from the view, so a NUL inside survives as long as the caller built its string
// with an explicit length; a bare literal would end at the first NUL.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// All tests of the suite share one test authority, while each test gets a fixture and a fake
// server of its own. Request counts and routes therefore start empty in every test.
class HttpClientTest : public testing::Test {
 protected:
  // GoogleTest calls this before it constructs the first fixture. The order matters because
  // server_ dereferences tls_ in its member initializer.
  static void SetUpTestSuite() { tls_ = new TestTls(); }
  // Runs after the last fixture, and with it the last server built from the authority, has been
  // destroyed.
  static void TearDownTestSuite() {
    delete tls_;
    tls_ = nullptr;
  }

  // Both hosts lead to the same fake server, and ca_file makes its certificate acceptable. Without
  // ca_file the handshake fails, which the first case of TransportFailuresHaveTheirKind relies on.
  HttpClientOptions mapped_options() const {
    return {.connect_to = {server_.connect_to(kOpenAi), server_.connect_to(kGemini)}, .ca_file = tls_->ca_file()};
  }
  // The ASSERT macros can only be used in functions returning void, so a failed creation is
  // recorded with EXPECT and comes back as a null pointer.
  std::shared_ptr<HttpClient> make_client(HttpClientOptions options) const {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return client.value_or(nullptr);
  }
  // Each call builds a new client. A test that looks at connection reuse or at the state left by
  // an earlier send must hold on to one client instead.
  std::shared_ptr<HttpClient> mapped_client() const { return make_client(mapped_options()); }

  static inline TestTls* tls_ = nullptr;
  FakeHttpsServer server_{*tls_};
};

// Everything the caller put in the request arrives as given, and nothing of the client's own is
// added beyond the Host, Accept and Content-Length lines that curl writes.
TEST_F(HttpClientTest, RequestArrivesExactlyAsBuilt) {
  struct Case {
    const char* name;
    HttpRequest request;
    const char* method;
    const char* host;
    const char* target;
    // Empty optional and empty string differ here: nullopt expects no Content-Length line at all,
    // while an empty string expects "Content-Length: 0".
    std::optional<std::string> body;
  };
  // The accented letter, the quotes and the newline make the text sensitive to any second round of
  // escaping or re-encoding on the way to the server.
  const Json chat = {{"model", "gpt-test"}, {"messages", {{{"role", "user"}, {"content", "héllo \"there\"\n"}}}}};
  std::vector<Case> cases;
  // The target is compared as raw text, so the escaped slash must stay "%2F". Decoding and
  // rebuilding the query would turn pageToken into "a/b" and fail the case.
  cases.push_back(
      {"get with query and key header",
       HttpRequest(HttpMethod::Get, std::string("https://") + kGemini + "/v1beta/models?pageSize=50&pageToken=a%2Fb")
           .add_header("x-goog-api-key", "AIza-test-key"),
       "GET", kGemini, "/v1beta/models?pageSize=50&pageToken=a%2Fb", std::nullopt});
  // The names differ in case and are out of alphabetical order, so sorting or normalizing them
  // would show. The empty value is a case of its own: curl reads a header line with nothing after
  // the colon as a request to drop that header.
  cases.push_back({"post with json body",
                   HttpRequest(HttpMethod::Post, std::string("https://") + kOpenAi + "/v1/chat/completions")
                       .add_sensitive_header("Authorization", "Bearer sk-test")
                       .add_header("X-Second", "two")
                       .add_header("x-first", "one")
                       .add_header("X-Empty", "")
                       .set_json_body(chat),
                   "POST", kOpenAi, "/v1/chat/completions", to_json_text(chat)});
  // The explicit length of 5 keeps the NUL: the bytes are a, NUL, b, CR, LF. Built from the
  // literal alone, the string would be just "a".
  cases.push_back({"put with bytes",
                   HttpRequest(HttpMethod::Put, std::string("https://") + kOpenAi + "/v1/files/f1")
                       .set_body(bytes_of(std::string("a\0b\r\n", 5)), "application/octet-stream"),
                   "PUT", kOpenAi, "/v1/files/f1", std::string("a\0b\r\n", 5)});
  // 1 MiB is 1,048,576 bytes, so the text alone is 51,424 bytes past it. An Expect line added by
  // curl would end up in the leftover headers below and fail the comparison.
  const std::string large(1'100'000, 'x');  // past curl's 1 MiB threshold for Expect
  cases.push_back({"post with a large body, sent without waiting for 100-continue",
                   HttpRequest(HttpMethod::Post, std::string("https://") + kOpenAi + "/v1/large")
                       .set_json_body(Json{{"text", large}}),
                   "POST", kOpenAi, "/v1/large", to_json_text(Json{{"text", large}})});
  // A POST with no body still announces a length of zero, unlike the GET and DELETE cases, which
  // expect no length line.
  cases.push_back({"post without body", HttpRequest(HttpMethod::Post, std::string("https://") + kOpenAi + "/v1/empty"),
                   "POST", kOpenAi, "/v1/empty", std::string()});
  cases.push_back({"delete", HttpRequest(HttpMethod::Delete, std::string("https://") + kOpenAi + "/v1/files/f1"),
                   "DELETE", kOpenAi, "/v1/files/f1", std::nullopt});

  // One client sends all the cases in turn, so a method, header or body left over from the
  // previous request would show up in the next one.
  const auto client = mapped_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.request_count();
    const HttpOutcome outcome = client->send(c.request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    ASSERT_EQ(server_.request_count(), before + 1);
    // Sends happen one at a time and the count has just grown by exactly one, so the last recorded
    // request is the one this case sent.
    const RecordedRequest got = server_.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.header("Host"), c.host);
    EXPECT_EQ(got.header("Accept"), "*/*");
    EXPECT_EQ(got.header("User-Agent"), std::nullopt);
    EXPECT_EQ(got.body, c.body.value_or(""));
    EXPECT_EQ(got.header("Content-Length"), c.body ? std::optional(std::to_string(c.body->size())) : std::nullopt);

    // The expected list is read from the request object itself, which brings in whatever headers
    // the body setters put there. Order and spelling of names both count in the comparison.
    HeaderList expected;
    for (const HttpHeader& header : c.request.headers) expected.emplace_back(header.name, header.value);
    HeaderList rest;
    for (const auto& header : got.headers) {
      // Only the three lines curl writes are taken out, by exact spelling. Anything else the
      // client added stays in the list and makes it differ from the expected one.
      if (header.first != "Host" && header.first != "Accept" && header.first != "Content-Length")
        rest.push_back(header);
    }
    EXPECT_EQ(rest, expected);
  }
}

// An error status or a redirect is still an answer: the outcome holds a response, and judging the
// status is left to the caller. Only transport trouble becomes a failure.
TEST_F(HttpClientTest, EveryStatusIsAResponse) {
  struct Case {
    int status;
    HeaderList headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {200, {{"Content-Type", "application/json"}}, R"({"ok":true})"},
      {301, {{"Location", "https://api.openai.com/v1/elsewhere"}}, ""},
      {404, {}, "not here"},
      {429, {{"Retry-After", "7"}, {"x-ratelimit-remaining", "0"}}, R"({"error":{"message":"slow down"}})"},
      {500, {{"Content-Type", "text/html"}}, "<html>broken</html>"},
  };
  // The redirect's target really exists here. A client that followed it would report 200 and raise
  // the request count by two, so both checks below would catch it.
  server_.route("GET", "/v1/elsewhere",
                [](const httplib::Request&, httplib::Response& response) { response.status = 200; });

  const auto client = mapped_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler refers to this round's case, which stays alive through the send below; the next
    // round sets the route again for its own case.
    server_.route("GET", "/v1/status", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      for (const auto& [name, value] : c.headers) response.set_header(name, value);
      response.body = c.body;
    });
    const std::size_t before = server_.request_count();
    const HttpOutcome outcome = client->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/status"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->body_text(), c.body);
    for (const auto& [name, value] : c.headers) {
      // The lookup uses a spelling the server did not send, for example "RETRY-AFTER" for
      // "Retry-After", so it has to ignore case.
      EXPECT_EQ(outcome->header(ascii_uppercase(name)), value) << name;
    }
    // Of these bodies only the ones starting with a brace are JSON. The empty body, the plain text
    // and the HTML must give no value rather than an error or an empty object.
    EXPECT_EQ(outcome->body_json().has_value(), c.body.starts_with("{"));
    EXPECT_EQ(server_.request_count(), before + 1) << "a redirect must not be followed";
  }
}

// The two lines differ only in the case of their names and must count as the same header, with the
// later one winning. A header that never came gives nullopt, not an empty string.
TEST_F(HttpClientTest, RepeatedResponseHeaderGivesTheLastValue) {
  server_.route("GET", "/v1/repeat", [](const httplib::Request&, httplib::Response& response) {
    response.headers.emplace("X-Repeat", "first");
    response.headers.emplace("x-repeat", "second");
    response.body = "[1,2]";
  });
  const HttpOutcome outcome = mapped_client()->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/repeat"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->header("X-REPEAT"), "second");
  EXPECT_EQ(outcome->header("absent"), std::nullopt);
  EXPECT_EQ(outcome->body_json(), Json::parse("[1,2]"));
}

TEST_F(HttpClientTest, TransportFailuresHaveTheirKind) {
  // The handler sleeps far longer than the 1 s limit of the timeout case, but a stopping server
  // wakes it, so tearing down the fixture need not wait out the 30 s.
  server_.route("GET", "/v1/never", [this](const httplib::Request&, httplib::Response& response) {
    server_.sleep_unless_stopped(30s);
    response.status = 200;
  });
  // This is curl's connect-to form, host:port:target-host:target-port. Requests for port 443 of
  // the host are sent to a loopback port on which nothing listens.
  const std::string closed = std::string(kOpenAi) + ":443:127.0.0.1:" + std::to_string(closed_loopback_port());
  struct Case {
    const char* name;
    HttpClientOptions options;
    std::optional<std::chrono::milliseconds> timeout;
    HttpFailureKind kind;
  };
  // Each case breaks one thing only: the first leaves out ca_file, the second keeps it but has no
  // listener, and the third has a working connection and lacks just the answer.
  const std::vector<Case> cases = {
      {"server certificate from an unknown authority",
       {.connect_to = {server_.connect_to(kOpenAi)}},
       std::nullopt,
       HttpFailureKind::Tls},
      {"nothing listening",
       {.connect_to = {closed}, .ca_file = tls_->ca_file()},
       std::nullopt,
       HttpFailureKind::Connect},
      {"server never answers", mapped_options(), 1s, HttpFailureKind::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request(HttpMethod::Get, "https://api.openai.com/v1/never");
    if (c.timeout) request.set_timeout(*c.timeout);
    const HttpOutcome outcome = make_client(c.options)->send(request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind) << outcome.error().message;
    // The stage is the same for all three, even for the timeout, where the connection itself
    // worked: what counts is that no response head arrived.
    EXPECT_EQ(outcome.error().stage, HttpFailureStage::NoAnswer);
    EXPECT_FALSE(outcome.error().message.empty());
  }
}

// A failure after the answer's head is told apart from one before it, with the status that head
// carried; the caller then knows the server did answer.
TEST_F(HttpClientTest, ABodyThatBreaksOffAfterTheHeadSaysSo) {
  // The status is part of the path, so both routes can exist side by side while one client asks
  // for each.
  for (const int status : {200, 503}) {
    server_.route("GET", "/v1/cut/" + std::to_string(status),
                  [status](const httplib::Request&, httplib::Response& response) {
                    response.status = status;
                    // The head promises 100 bytes. The first call writes the 5 bytes of {"a": and
                    // the next, at offset 5, returns false, so the transfer ends 95 bytes short.
                    response.set_content_provider(100, "application/json",
                                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                    return offset == 0 && sink.write("{\"a\":", 5);
                                                  });
                  });
  }
  server_.route("GET", "/v1/stall", [this](const httplib::Request&, httplib::Response& response) {
    // One byte every 200 ms would need about 20 s for the promised 100. The head is out early, so
    // the 1 s limit of the request strikes in the middle of the body.
    response.set_content_provider(100, "application/json", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
      return sink.write(" ", 1) && server_.sleep_unless_stopped(200ms);
    });
  });
  struct Case {
    const char* path;
    HttpFailureKind kind;
    int status;
  };
  // A cut connection is kind Other and a stalled one is Timeout, though both share the same stage.
  // The stall route sets no status, so its head carries the default 200.
  const Case cases[] = {
      {"/v1/cut/200", HttpFailureKind::Other, 200},
      {"/v1/cut/503", HttpFailureKind::Other, 503},
      {"/v1/stall", HttpFailureKind::Timeout, 200},
  };
  const auto client = mapped_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpOutcome outcome =
        client->send(HttpRequest(HttpMethod::Get, std::string("https://api.openai.com") + c.path).set_timeout(1s));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, HttpFailureStage::BodyIncomplete);
    EXPECT_EQ(outcome.error().kind, c.kind) << outcome.error().message;
    EXPECT_EQ(outcome.error().status, c.status);
  }
}

TEST_F(HttpClientTest, AClientTimeOutBoundsEveryRequest) {
  server_.route("GET", "/v1/never", [this](const httplib::Request&, httplib::Response& response) {
    server_.sleep_unless_stopped(30s);
    response.status = 200;
  });
  HttpClientOptions options = mapped_options();
  // The request sets no limit of its own, so this one alone must end the send, well before the
  // handler's 30 s are over.
  options.total_timeout = 500ms;
  const HttpOutcome outcome =
      make_client(options)->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/never"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, HttpFailureKind::Timeout);
}

// The cancel must fall in the middle of a transfer. The second thread waits until the server has
// recorded the request and only then raises the flag that the client's cancel callback reads.
TEST_F(HttpClientTest, CancelEndsTheTransferBeforeTheServerAnswers) {
  // The handler outlives this test body (it wakes when the fixture stops the server): it owns its flag.
  auto handler_finished = std::make_shared<std::atomic<bool>>(false);
  server_.route("POST", "/v1/slow", [this, handler_finished](const httplib::Request&, httplib::Response& response) {
    server_.sleep_unless_stopped(10s);
    *handler_finished = true;
    response.status = 200;
  });
  std::atomic<bool> cancel = false;
  // The thread is declared after the flag it writes, so it is joined before the flag goes away. If
  // no request arrives within 10 s the flag stays false, and the check on it below fails.
  std::jthread canceller([&] {
    if (server_.wait_for_requests(1, 10s)) cancel = true;
  });
  HttpRequest request(HttpMethod::Post, "https://api.openai.com/v1/slow");
  request.set_json_body({{"slow", true}}).set_cancel([&] { return cancel.load(); });

  const auto client = mapped_client();
  const HttpOutcome outcome = client->send(request);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, HttpFailureKind::Cancelled);
  EXPECT_TRUE(cancel);
  // Still false means the send came back while the handler was asleep, so it was the cancel and
  // not an answer that ended it.
  EXPECT_FALSE(*handler_finished);

  // The handle of the dropped transfer is used again, on a fresh connection.
  server_.route("GET", "/v1/models",
                [](const httplib::Request&, httplib::Response& response) { response.body = "{}"; });
  // A cancel state or a half-read connection left on the client would make this second send fail.
  const HttpOutcome next = client->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/models"));
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(next->status, 200);
}

// The callback says yes from the very start. The path has no route, but even an error status would
// count as a response, so a request that was sent and answered would fail the first check.
TEST_F(HttpClientTest, CancelledBeforeSendingIsCancelled) {
  const HttpOutcome outcome = mapped_client()->send(
      HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/models").set_cancel([] { return true; }));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, HttpFailureKind::Cancelled);
}

TEST_F(HttpClientTest, KeysNeverShowInOutputOrFailures) {
  server_.route("GET", "/v1/models", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.body = R"({"error":{"message":"bad key"}})";
  });
  const std::string closed = std::string(kOpenAi) + ":443:127.0.0.1:" + std::to_string(closed_loopback_port());
  // The secrets travel in three different places: behind "Bearer", as a whole header value, and in
  // the query, where an error text quoting the address would expose it.
  const std::vector<std::string> secrets = {"sk-bearer-secret-1234", "ant-api-secret-5678", "query-secret-90"};
  auto request = [&] {
    return HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/models?key=" + secrets[2])
        .add_header("Authorization", "Bearer " + secrets[0])
        .add_header("x-api-key", secrets[1]);
  };

  // The capture covers all three sends and is ended before the first ASSERT. An ASSERT returns
  // from the test at once and would otherwise leave stderr redirected for the tests that follow.
  testing::internal::CaptureStderr();
  const HttpOutcome answered = mapped_client()->send(request());
  const HttpOutcome refused = make_client({.connect_to = {closed}, .ca_file = tls_->ca_file()})->send(request());
  const HttpOutcome untrusted = make_client({.connect_to = {server_.connect_to(kOpenAi)}})->send(request());
  const std::string output = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 401);
  // Only the first send reaches the server: the second meets a closed port and the third stops in
  // the TLS handshake. Seeing the key in that one request proves the secrets were really in use.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].header("x-api-key"), secrets[1]) << "the key was sent";
  ASSERT_FALSE(refused.has_value());
  ASSERT_FALSE(untrusted.has_value());
  for (const std::string& secret : secrets) {
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(refused.error().message.find(secret), std::string::npos) << secret;
    EXPECT_EQ(untrusted.error().message.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HttpClientTest, HeaderThatCouldInjectIsRefusedBeforeSending) {
  // The values cover CR LF, a lone LF, a NUL, another control character and DEL; the names cover a
  // space, a colon and emptiness. The explicit length 8 counts "key", the NUL and "tail".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Authorization", "Bearer sk-1\r\nX-Injected: yes"},
      {"x-api-key", "key\nX-Injected: yes"},
      {"x-goog-api-key", std::string("key\0tail", 8)},
      {"X-Control", "bell\x07"},
      {"X-Delete", "del\x7f"},
      {"Bad Name", "value"},
      {"X-Colon:", "value"},
      {"", "value"},
  };
  const auto client = mapped_client();
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    // A valid header goes in ahead of the bad one, so the check shows that one bad header refuses
    // the whole request and is not just left out.
    const HttpOutcome outcome = client->send(HttpRequest(HttpMethod::Post, "https://api.openai.com/v1/chat/completions")
                                                 .add_header("X-Fine", "fine")
                                                 .add_header(name, value)
                                                 .set_json_body({{"a", 1}}));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, HttpFailureKind::Other);
    // NotSent is a different stage from NoAnswer: the caller learns that nothing left the program.
    EXPECT_EQ(outcome.error().stage, HttpFailureStage::NotSent);
    EXPECT_EQ(outcome.error().message.find("sk-1"), std::string::npos);
    // The word is also part of the names x-api-key and x-goog-api-key, so a message that quoted
    // either the value or the name of those headers would fail here.
    EXPECT_EQ(outcome.error().message.find("key"), std::string::npos);
  }
  // Checked before the request with the tab, which does go out and would raise the count.
  EXPECT_EQ(server_.request_count(), 0u);
  // A tab is allowed inside a value.
  EXPECT_TRUE(client->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/tab").add_header("X-Tab", "a\tb")));
}

TEST_F(HttpClientTest, ManyThreadsSendAtOnceOnOneClient) {
  server_.route("GET", "/v1/echo/([0-9]+)", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.matches[1].str(), "text/plain");
  });
  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 20;
  const auto client = mapped_client();
  // The threads only count their successes, and the single comparison is made afterwards on the
  // main thread.
  std::atomic<int> good = 0;
  {
    // Leaving this block joins all the threads, so both counts below are final.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequestsEach; ++i) {
          // The id is unique for as long as a thread sends fewer than 1000 requests: thread 3's
          // request 7 is 3007. The server echoes it, so an answer handed to the wrong thread does
          // not count as good.
          const std::string id = std::to_string(t * 1000 + i);
          const HttpOutcome outcome = client->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/echo/" + id)
                                                       .add_sensitive_header("Authorization", "Bearer k" + id));
          if (outcome && outcome->status == 200 && outcome->body_text() == id) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, kThreads * kRequestsEach);
  EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(kThreads * kRequestsEach));
}

// A client builds its trust store once and keeps it for later connections. Kept or not, it still
// refuses a server whose certificate another authority issued, on every fresh connection (each
// POST opens one), and still reaches its own authority's server after that: with the test
// authority alone, and inside the system's bundle as the program reads that.
TEST_F(HttpClientTest, AKeptTrustStoreStillRefusesAnotherAuthority) {
  // A second authority with a server of its own. The client below trusts only the fixture's
  // authority, so the two servers must get opposite results from the same client.
  const TestTls other_authority;
  FakeHttpsServer stranger(other_authority);
  for (FakeHttpsServer* server : {&server_, &stranger}) {
    server->route("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
  }
  const test::TempFolder folder("dorv-http-bundle");
  const std::string bundle = (folder / "bundle.pem").string();
  std::ifstream system_bundle(kSystemBundle, std::ios::binary);
  if (!system_bundle) GTEST_SKIP() << "no system CA bundle at " << kSystemBundle;
  // The newline keeps the test certificate's first line from running into the bundle's last one.
  // The unnamed stream closes at the end of this statement, so the file is complete before a
  // client reads it.
  std::ofstream(bundle, std::ios::binary) << system_bundle.rdbuf() << '\n' << tls_->ca_certificate_pem();

  struct Case {
    const char* name;
    std::string ca_file;
  };
  const Case cases[] = {{"the test authority alone", tls_->ca_file()},
                        {"the system bundle with the test authority", bundle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trusted and the untrusted host belong to one client and so face the same trust store;
    // only the certificate tells them apart.
    const auto client =
        make_client({.connect_to = {server_.connect_to(kOpenAi), stranger.connect_to(kGemini)}, .ca_file = c.ca_file});
    // Later rounds meet a store that has already been used for an acceptance and a refusal.
    // Alternating the two shows that neither result carries over to the next connection.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      HttpRequest trusted(HttpMethod::Post, std::string("https://") + kOpenAi + "/v1/chat/completions");
      const HttpOutcome answered = client->send(trusted.set_json_body(Json::object()));
      ASSERT_TRUE(answered.has_value()) << answered.error().message;
      EXPECT_EQ(answered->status, 200);

      HttpRequest refused(HttpMethod::Post, std::string("https://") + kGemini + "/v1/chat/completions");
      const HttpOutcome failed = client->send(refused.set_json_body(Json::object()));
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().kind, HttpFailureKind::Tls) << failed.error().message;
    }
  }
  // The refusal comes in the handshake, before any HTTP is written, so the other server must not
  // have seen a single request.
  EXPECT_EQ(stranger.request_count(), 0u);
}

TEST_F(HttpClientTest, SequentialSendsReuseTheConnection) {
  std::mutex mutex;
  // Each connection has its own client port, so five sends over one kept connection leave one
  // entry in the set, and a reconnect would normally add another.
  std::set<int> client_ports;
  server_.route("GET", "/v1/models", [&](const httplib::Request& request, httplib::Response& response) {
    // The handler runs on the server's side, not on the test's thread, so the set is guarded while
    // it is written.
    std::lock_guard lock(mutex);
    client_ports.insert(request.remote_port);
    response.body = "{}";
  });
  const auto client = mapped_client();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/models")));
  }
  EXPECT_EQ(client_ports.size(), 1u);
}

TEST_F(HttpClientTest, MultipartFormPartsArriveWhole) {
  // The length 11 is given because the bytes include a NUL, which would cut a plain literal after
  // 8. CR LF inside the data checks that line ends are not taken for the edge of a part.
  const std::string image("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
  std::vector<httplib::MultipartFormData> parts;
  server_.route("POST", "/v1/images/edits", [&](const httplib::Request& request, httplib::Response& response) {
    // The parts are copied out, since the request object belongs to the server and is gone once
    // the handler's work is done.
    for (const auto& [name, part] : request.files) parts.push_back(part);
    response.status = 200;
  });
  HttpRequest request(HttpMethod::Post, "https://api.openai.com/v1/images/edits");
  request.add_sensitive_header("Authorization", "Bearer sk-form");
  // With neither a file name nor a type this is an ordinary form field; the image part below has
  // both and arrives as a file.
  request.multipart.push_back({.name = "prompt",
                               .filename = std::nullopt,
                               .content_type = std::nullopt,
                               .bytes = bytes_of("a \"quoted\" cat")});
  request.multipart.push_back(
      {.name = "image", .filename = "shot.png", .content_type = "image/png", .bytes = bytes_of(image)});

  const HttpOutcome outcome = mapped_client()->send(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(parts.size(), 2u);
  // Sorting by descending name puts "prompt" before "image", so the checks by index do not depend
  // on the order in which the server lists the parts.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  EXPECT_EQ(parts[0].name, "prompt");
  EXPECT_EQ(parts[0].content, "a \"quoted\" cat");
  EXPECT_EQ(parts[1].name, "image");
  EXPECT_EQ(parts[1].filename, "shot.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].content, image);
  const RecordedRequest got = server_.requests().at(0);
  // The boundary is different from one request to the next, so only the text in front of it can be
  // compared.
  EXPECT_TRUE(got.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(got.header("Expect"), std::nullopt);
}

TEST_F(HttpClientTest, ConnectToMappingBypassesProxySettings) {
  server_.route("GET", "/v1/models",
                [](const httplib::Request&, httplib::Response& response) { response.body = "{}"; });
  // The proxy address points at a closed port, so a client that obeyed the variables could not
  // connect. They are removed again before the first ASSERT, which could otherwise leave them set
  // for later tests.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  const HttpOutcome outcome = mapped_client()->send(HttpRequest(HttpMethod::Get, "https://api.openai.com/v1/models"));
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->status, 200);
}

// A body limit drops an answer whose body is longer, whether its head declares the length or it
// comes in chunks, and the send still answers with the status and headers it came with.
TEST_F(HttpClientTest, ABodyLimitDropsALongerBodyAndKeepsTheStatus) {
  // Builds a handler that holds copies of its arguments, because the server calls it long after
  // this function has returned.
  const auto serve = [](int status, std::size_t length, bool chunked) {
    return [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_header("X-Answer", "kept");
      const std::string body(length, 'b');
      if (!chunked) {
        // Sent this way the answer declares its length in the head, so a client can know that it
        // is too long before any of the body arrives.
        response.set_content(body, "text/plain");
        return;
      }
      response.set_chunked_content_provider("text/plain", [body](std::size_t offset, httplib::DataSink& sink) {
        // In chunks of 7 bytes, so that the limit falls inside a chunk.
        if (offset < body.size())
          return sink.write(body.data() + offset, std::min<std::size_t>(7, body.size() - offset));
        // A chunked answer declares no length, so the provider has to mark the end itself once the
        // offset has reached the body's size.
        sink.done();
        return true;
      });
    };
  };
  // The limit is inclusive: 100 bytes pass a limit of 100 and 101 do not. In chunks of 7, fourteen
  // make 98 bytes and the fifteenth brings 2 or 3 more, so the longer body crosses the limit
  // within its last chunk.
  const struct {
    const char* path;
    int status;
    std::size_t length;
    bool chunked;
    std::optional<std::size_t> limit;
    bool over;
  } cases[] = {
      {"/declared-at-the-limit", 200, 100, false, 100, false}, {"/declared-past-the-limit", 200, 101, false, 100, true},
      {"/chunked-at-the-limit", 200, 100, true, 100, false},   {"/chunked-past-the-limit", 200, 101, true, 100, true},
      {"/refused-past-the-limit", 404, 101, false, 100, true}, {"/no-limit", 200, 101, true, std::nullopt, false},
  };
  auto client = mapped_client();
  for (const auto& c : cases) {
    server_.route("GET", c.path, serve(c.status, c.length, c.chunked));
    HttpRequest request(HttpMethod::Get, std::string("https://") + kOpenAi + c.path);
    if (c.limit) request.set_body_limit(*c.limit);
    auto outcome = client->send(request);
    ASSERT_TRUE(outcome.has_value()) << c.path << ": " << outcome.error().message;
    EXPECT_EQ(outcome->status, c.status) << c.path;
    EXPECT_EQ(outcome->header("X-Answer"), "kept") << c.path;
    EXPECT_EQ(outcome->body_over_limit, c.over) << c.path;
    // A body over the limit is dropped whole, so its size is 0 and not the 100 bytes that would
    // have fitted.
    EXPECT_EQ(outcome->body.size(), c.over ? 0 : c.length) << c.path;
  }
  // The client goes on working after a dropped transfer.
  server_.route("GET", "/after", serve(200, 3, false));
  auto after = client->send(HttpRequest(HttpMethod::Get, std::string("https://") + kOpenAi + "/after"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body_text(), "bbb");
}

// Without TLS the client needs no ca_file. Names under .invalid are reserved and never resolve, so
// an answer shows that the mapping took the request to the server.
TEST(PlainHttpServer, ServesAndRecords) {
  FakeHttpsServer server{test::PlainHttp{}};
  server.route("GET", "/ping", [](const httplib::Request&, httplib::Response& response) { response.body = "pong"; });
  const auto client = HttpClient::create({.connect_to = {server.connect_to("example.invalid")}});
  ASSERT_TRUE(client.has_value());
  const HttpOutcome outcome = (*client)->send(HttpRequest(HttpMethod::Get, "http://example.invalid/ping?x=1"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->body_text(), "pong");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/ping?x=1");
  // The header is looked up in lower case although the line on the wire is "Host", so the recorded
  // request must ignore case too.
  EXPECT_EQ(server.requests()[0].header("host"), "example.invalid");
}

}  // namespace
}  // namespace dorv
