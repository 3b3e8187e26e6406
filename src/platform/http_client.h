#pragma once
// The program's one HTTPS client, on libcurl. Blocking sends that many threads may make at once on
// one client; every HTTP status is an answer, and only a transfer that produced no answer is a
// failure. curl stays out of this header.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

struct HttpClientOptions {
  // Test and harness routing, in curl's connect-to form "HOST:PORT:ADDRESS:PORT": requests for
  // HOST:PORT open their connection to ADDRESS:PORT instead, while TLS still checks HOST. When any
  // mapping is given, proxies are bypassed: the mapped servers are local ones.
  std::vector<std::string> connect_to = {};
  // A PEM file of certificate authorities to trust instead of the system's bundle (a test
  // authority). Either bundle is read into a trust store once and kept for later connections.
  std::optional<std::string> ca_file = std::nullopt;
  // A shorter limit than kTotalTimeout for every request of the client, for tests that wait out
  // a server that stalls.
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
  // A different limit than kConnectTimeout for opening the connection, for a client whose whole
  // request has one limit of its own.
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
};

enum class HttpMethod { Get, Post, Put, Delete };

// Whether a header's value is a secret of the HTTP layer, as the one who adds it says.
enum class HeaderSecrecy : std::uint8_t { Plain, Sensitive };

// One request header. Sensitive values are never logged or shown; Authorization,
// Proxy-Authorization, x-api-key and x-goog-api-key count as sensitive whatever the flag says. Every
// value is wiped from memory when the header goes away (moved-from ones included).
struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;

  HttpHeader(std::string name, std::string value, HeaderSecrecy secrecy = HeaderSecrecy::Plain);
  HttpHeader(const HttpHeader&) = default;
  HttpHeader(HttpHeader&& other) noexcept;
  HttpHeader& operator=(const HttpHeader& other);
  HttpHeader& operator=(HttpHeader&& other) noexcept;
  ~HttpHeader();

  // Flagged, or one of the names that always carry a key: for anything that describes a request.
  bool is_secret() const;
};

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> content_type = std::nullopt;
  std::vector<std::uint8_t> bytes = {};
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;                  // absolute http:// or https:// address
  std::vector<HttpHeader> headers;  // sent in this order, after curl's own Host and Accept
  std::optional<std::vector<std::uint8_t>> body;
  // When not empty, the body is a multipart form of these parts (curl writes its Content-Type with
  // the boundary). A request may have a body or form parts, not both.
  std::vector<HttpFormPart> multipart;
  // Bounds this request on top of the client's own limits (the shorter one wins).
  std::optional<std::chrono::milliseconds> timeout;
  // Polled while the transfer runs (at least every few tens of milliseconds); once it answers true
  // the transfer is dropped and the send ends as cancelled. Called on the sending thread only.
  std::function<bool()> cancel;
  // The most body bytes this request takes in. An answer that declares a longer body is dropped
  // when its head has arrived, and one that sends more than this is dropped at the byte that goes
  // past it; either way the send answers with the status and headers, an empty body and
  // `body_over_limit` set, so a chunked or lying answer cannot fill memory.
  std::optional<std::size_t> body_limit;

  HttpRequest() = default;
  HttpRequest(HttpMethod method, std::string url);

  HttpRequest& add_header(std::string name, std::string value);
  // A header whose value is never logged or shown, and is wiped from memory after use.
  HttpRequest& add_sensitive_header(std::string name, std::string value);
  // Sets the body to the compact JSON text and Content-Type to application/json.
  HttpRequest& set_json_body(const Json& value);
  HttpRequest& set_body(std::vector<std::uint8_t> bytes, std::string content_type);
  HttpRequest& set_timeout(std::chrono::milliseconds limit);
  HttpRequest& set_cancel(std::function<bool()> predicate);
  HttpRequest& set_body_limit(std::size_t bytes);
};

struct HttpResponse {
  int status = 0;
  // Every header line of the final response, in order, value trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // The body went past the request's body_limit (declared or received) and was dropped unread.
  bool body_over_limit = false;

  // The value of the header of that name (compared without regard to case); the last one when it
  // is repeated.
  std::optional<std::string> header(std::string_view name) const;
  std::string_view body_text() const;
  // The body parsed as JSON; nothing when it is not JSON.
  std::optional<Json> body_json() const;
};

enum class HttpFailureKind { Timeout, Connect, Tls, Cancelled, Other };

// How far a failed send got, for a caller that must tell the user whether the request may have
// taken effect.
enum class HttpFailureStage : std::uint8_t {
  NotSent,         // refused here before anything left this computer: it did not happen
  NoAnswer,        // no answer head arrived: the server may or may not have acted on it
  BodyIncomplete,  // the answer's head arrived and its body then broke off or stalled
};

// No usable answer arrived. The text is short and neutral: it never holds the address, a header
// value or the body.
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  std::string message;
  HttpFailureStage stage = HttpFailureStage::NoAnswer;
  int status = 0;  // of the answer's head, for BodyIncomplete; 0 otherwise
};

using HttpOutcome = Fallible<HttpResponse, HttpFailure>;

class HttpClient {
 public:
  // Total time-out of a request, connect time-out. Redirects are never followed.
  static constexpr std::chrono::seconds kTotalTimeout{120};
  static constexpr std::chrono::seconds kConnectTimeout{10};

  // Fails with "Cannot create HTTP client".
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the answer has been read whole, or the transfer failed. Safe to call from many
  // threads at once.
  HttpOutcome send(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv
