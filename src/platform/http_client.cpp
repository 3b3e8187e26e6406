#include "platform/http_client.h"

#include "common/text.h"
#include "platform/wiping_allocators.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace dorv {
namespace {

constexpr std::string_view kCreateFailed = "Cannot create HTTP client";
// How long the send loop waits for socket activity before it asks the cancel predicate again.
constexpr int kCancelPollMilliseconds = 50;
// Idle transfers kept for reuse (each holds its connections open); more are released.
constexpr std::size_t kMaxIdleTransfers = 32;
// How long a transfer keeps the trust store it built from the CA bundle; a changed bundle (an
// authority added or withdrawn by a system update) is read again after this.
constexpr long kTrustStoreSeconds = 3600;

// Overwrites the whole buffer, including the bytes past the current length that an earlier,
// longer value may have left there.
void wipe(std::string& text) noexcept {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

bool is_secret_header_name(std::string_view name) {
  for (std::string_view secret : {"authorization", "proxy-authorization", "x-api-key", "x-goog-api-key"}) {
    if (equals_ignoring_ascii_case(name, secret)) return true;
  }
  return false;
}

// RFC 9110 token characters.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_ascii_alphanumeric(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// No control characters other than tab: a CR or LF would end the header line and let the rest of
// the value write headers or a body of its own.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

HttpFailure invalid_request(std::string message) {
  return HttpFailure{HttpFailureKind::Other, std::move(message), HttpFailureStage::NotSent};
}

// Codes curl answers before it opens any connection.
bool refused_before_connecting(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_BAD_FUNCTION_ARGUMENT;
}

// curl's own texts are fixed per code and hold nothing of the request.
HttpFailure transport_failure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {HttpFailureKind::Timeout, "The request timed out"};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpFailureKind::Connect, fmt::format("Could not connect to the server ({})", curl_easy_strerror(code))};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return {HttpFailureKind::Tls,
              fmt::format("Could not establish a secure connection ({})", curl_easy_strerror(code))};
    case CURLE_ABORTED_BY_CALLBACK: return {HttpFailureKind::Cancelled, "The request was cancelled"};
    default: return {HttpFailureKind::Other, fmt::format("The request failed ({})", curl_easy_strerror(code))};
  }
}

// The header lines handed to curl. Their memory is wiped before it is given back, since they hold
// API keys.
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;
  ~HeaderLines() {
    for (curl_slist* node = list_; node != nullptr; node = node->next) {
      OPENSSL_cleanse(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list_);
  }

  bool append(std::string_view name, std::string_view value) {
    // "Name;" is curl's way of sending a header with an empty value ("Name:" would remove it).
    std::string line = value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    curl_slist* longer = curl_slist_append(list_, line.c_str());
    wipe(line);
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  // Keeps curl from adding a header of its own by that name.
  bool suppress(std::string_view name) {
    const std::string line = fmt::format("{}:", name);
    curl_slist* longer = curl_slist_append(list_, line.c_str());
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Form parts of one send; freed with the send.
using FormBody = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;

// What one send collects while curl runs it.
struct TransferState {
  const std::function<bool()>* cancel = nullptr;
  bool cancel_seen = false;
  std::optional<std::size_t> body_limit;
  int head_status = 0;           // of the response head being read, from its status line
  bool final_head_read = false;  // the head of the final (not 1xx) answer ended
  HttpResponse response;

  // Drops what was kept of the body and marks the answer; the callback that calls this then ends
  // the transfer.
  void refuse_body() noexcept {
    response.body_over_limit = true;
    response.body.clear();
    response.body.shrink_to_fit();
  }

  bool cancel_requested() noexcept {
    if (cancel_seen) return true;
    if (cancel == nullptr || !*cancel) return false;
    try {
      cancel_seen = (*cancel)();
    } catch (...) {
      cancel_seen = true;  // a predicate that cannot answer stops the transfer rather than letting it run on
    }
    return cancel_seen;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  auto& body = state.response.body;
  const size_t length = size * count;
  if (state.body_limit && length > *state.body_limit - body.size()) {
    state.refuse_body();
    return 0;  // curl ends the transfer with a write error
  }
  try {
    body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
  } catch (...) {
    return 0;  // curl ends the transfer with a write error
  }
  return length;
}

// The status code of a line "HTTP/1.1 200 OK" or "HTTP/2 200"; 0 when there is none.
int status_of_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A declared length past the limit ends the transfer once the final head is in, before any of
// the body is read. Interim 1xx heads carry no body and are let through.
bool declares_too_long_body(const TransferState& state) {
  if (!state.body_limit || state.head_status < 200) return false;
  const auto declared = state.response.header("Content-Length");
  if (!declared || declared->empty()) return false;
  std::uint64_t length = 0;
  for (char c : *declared) {
    if (c < '0' || c > '9') return false;  // not a length curl would use either
    if (length > (UINT64_MAX - 9) / 10) return true;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length > *state.body_limit;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  auto& headers = state.response.headers;
  const size_t length = size * count;
  std::string_view line(data, length);
  try {
    // A status line starts a new response head (an interim 1xx or a proxy's CONNECT answer came
    // first): only the final response's headers are kept.
    if (line.starts_with("HTTP/")) {
      headers.clear();
      state.head_status = status_of_line(line);
      return length;
    }
    if (trim(line).empty()) {
      if (declares_too_long_body(state)) {
        state.refuse_body();
        return 0;
      }
      if (state.head_status >= 200) state.final_head_read = true;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // An obsolete folded continuation of the previous header.
      if (!headers.empty() && !trim(line).empty()) {
        headers.back().second += ' ';
        headers.back().second += trim(line);
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;  // the blank line that ends the head
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  } catch (...) {
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<TransferState*>(user)->cancel_requested() ? 1 : 0;
}

// An easy handle in a multi handle of its own: the multi handle keeps the connections between
// sends, and driving it ourselves lets the send notice a cancel within a few tens of milliseconds
// (curl's blocking perform asks the progress callback only about once a second while idle).
// Connections are not put in the share: curl does not support sharing them across threads.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

std::optional<HttpFailure> check_request(const HttpRequest& request) {
  if (request.url.empty() || has_ascii_control(request.url)) {
    return invalid_request("The request address is not valid");
  }
  for (const HttpHeader& header : request.headers) {
    if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value)) {
      return invalid_request("A request header is not valid");
    }
  }
  if (request.body && !request.multipart.empty()) {
    return invalid_request("A request cannot have both a body and form parts");
  }
  for (const HttpFormPart& part : request.multipart) {
    if (part.name.empty() || has_ascii_control(part.name) || (part.filename && has_ascii_control(*part.filename)) ||
        (part.content_type && has_ascii_control(*part.content_type))) {
      return invalid_request("A form part of the request is not valid");
    }
  }
  return std::nullopt;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const HttpHeader& header : request.headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return true;
  }
  return false;
}

const char* method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

// Whether the request sends bytes of its own (perhaps none) rather than form parts or nothing.
bool has_plain_body(const HttpRequest& request) {
  return request.multipart.empty() &&
         (request.body || request.method == HttpMethod::Post || request.method == HttpMethod::Put);
}

// The request's headers as curl takes them. Defaults of curl's that the caller did not ask for are
// turned off: a body without a type is sent without one (not as a URL-encoded form), and a body is
// sent at once rather than after an "Expect: 100-continue" round trip.
bool write_header_lines(const HttpRequest& request, HeaderLines& lines) {
  for (const HttpHeader& header : request.headers) {
    if (!lines.append(header.name, header.value)) return false;
  }
  if (has_plain_body(request) && !has_header(request, "Content-Type") && !lines.suppress("Content-Type")) {
    return false;
  }
  return has_header(request, "Expect") || lines.suppress("Expect");
}

// The request's form parts on the handle; a form holding nothing when the request has none, and
// nothing at all when curl cannot take a part.
std::optional<FormBody> build_form(CURL* easy, const HttpRequest& request) {
  FormBody form(nullptr, &curl_mime_free);
  if (request.multipart.empty()) return form;
  form.reset(curl_mime_init(easy));
  if (form.get() == nullptr) return std::nullopt;
  for (const HttpFormPart& part : request.multipart) {
    curl_mimepart* added = curl_mime_addpart(form.get());
    if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(added, reinterpret_cast<const char*>(part.bytes.data()), part.bytes.size()) != CURLE_OK ||
        (part.filename && curl_mime_filename(added, part.filename->c_str()) != CURLE_OK) ||
        (part.content_type && curl_mime_type(added, part.content_type->c_str()) != CURLE_OK)) {
      return std::nullopt;
    }
  }
  return form;
}

// How a run ended, and the status of the answer read while the handle still held it.
struct Performed {
  CURLcode result = CURLE_OK;
  long status = 0;
};

// A body refused for its size is still an answer: the caller learns the status it came with.
HttpOutcome outcome(const Performed& performed, TransferState& state) {
  if (performed.result != CURLE_OK && !state.response.body_over_limit) {
    HttpFailure failed = transport_failure(performed.result);
    if (state.final_head_read) {
      failed.stage = HttpFailureStage::BodyIncomplete;
      failed.status = state.head_status;
    } else if (refused_before_connecting(performed.result)) {
      failed.stage = HttpFailureStage::NotSent;
    }
    return std::unexpected(std::move(failed));
  }
  state.response.status = static_cast<int>(performed.status);
  return std::move(state.response);
}

// The CA bundle a client trusts: the caller's file, else the bundle curl was built with; nothing
// when curl has none, and then its own defaults stay.
std::optional<std::string> trusted_bundle(const HttpClientOptions& options) {
  if (options.ca_file) return options.ca_file;
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version == nullptr || version->age < CURLVERSION_SEVENTH || version->cainfo == nullptr) return std::nullopt;
  return std::string(version->cainfo);
}

}  // namespace

HttpHeader::HttpHeader(std::string name, std::string value, HeaderSecrecy secrecy)
    : name(std::move(name)), value(std::move(value)), sensitive(secrecy == HeaderSecrecy::Sensitive) {}

HttpHeader::HttpHeader(HttpHeader&& other) noexcept
    : name(std::move(other.name)), value(std::move(other.value)), sensitive(other.sensitive) {
  wipe(other.value);  // a short value moves by copy and would stay behind in the source
}

HttpHeader& HttpHeader::operator=(const HttpHeader& other) {
  if (this == &other) return *this;
  wipe(value);
  name = other.name;
  value = other.value;
  sensitive = other.sensitive;
  return *this;
}

HttpHeader& HttpHeader::operator=(HttpHeader&& other) noexcept {
  if (this == &other) return *this;
  wipe(value);
  name = std::move(other.name);
  value = std::move(other.value);
  sensitive = other.sensitive;
  wipe(other.value);
  return *this;
}

HttpHeader::~HttpHeader() { wipe(value); }

bool HttpHeader::is_secret() const { return sensitive || is_secret_header_name(name); }

HttpRequest::HttpRequest(HttpMethod method, std::string url) : method(method), url(std::move(url)) {}

HttpRequest& HttpRequest::add_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::add_sensitive_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value), HeaderSecrecy::Sensitive);
  return *this;
}

HttpRequest& HttpRequest::set_json_body(const Json& value) {
  const std::string text = to_json_text(value);
  return set_body(std::vector<std::uint8_t>(text.begin(), text.end()), "application/json");
}

HttpRequest& HttpRequest::set_body(std::vector<std::uint8_t> bytes, std::string content_type) {
  body = std::move(bytes);
  std::erase_if(headers,
                [](const HttpHeader& header) { return equals_ignoring_ascii_case(header.name, "Content-Type"); });
  headers.emplace_back("Content-Type", std::move(content_type));
  return *this;
}

HttpRequest& HttpRequest::set_timeout(std::chrono::milliseconds limit) {
  timeout = limit;
  return *this;
}

HttpRequest& HttpRequest::set_cancel(std::function<bool()> predicate) {
  cancel = std::move(predicate);
  return *this;
}

HttpRequest& HttpRequest::set_body_limit(std::size_t bytes) {
  body_limit = bytes;
  return *this;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (equals_ignoring_ascii_case(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::string_view HttpResponse::body_text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }

std::optional<Json> HttpResponse::body_json() const { return parse_json(body_text()); }

struct HttpClient::Impl {
  HttpClientOptions options;
  std::optional<std::string> ca_bundle;
  curl_slist* connect_to = nullptr;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex idle_mutex;
  std::vector<std::unique_ptr<Transfer>> idle;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    idle.clear();  // every easy handle leaves the share before the share goes
    if (share != nullptr) curl_share_cleanup(share);
    curl_slist_free_all(connect_to);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    const auto index = static_cast<std::size_t>(data);
    if (index < CURL_LOCK_DATA_LAST) static_cast<Impl*>(user)->share_locks[index].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    const auto index = static_cast<std::size_t>(data);
    if (index < CURL_LOCK_DATA_LAST) static_cast<Impl*>(user)->share_locks[index].unlock();
  }

  std::unique_ptr<Transfer> acquire() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        auto transfer = std::move(idle.back());
        idle.pop_back();
        return transfer;
      }
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->multi = curl_multi_init();
    transfer->easy = curl_easy_init();
    if (transfer->multi == nullptr || transfer->easy == nullptr) return nullptr;
    return transfer;
  }

  void release(std::unique_ptr<Transfer> transfer) {
    curl_easy_reset(transfer->easy);
    std::lock_guard guard(idle_mutex);
    if (idle.size() < kMaxIdleTransfers) idle.push_back(std::move(transfer));
  }

  // Sets every option of one send on the handle; the first option curl refuses is the answer.
  // Every option is set again for each send: the handle was reset when it went back to the pool.
  CURLcode configure(CURL* easy, const HttpRequest& request, const HeaderLines& lines, curl_mime* form,
                     TransferState& state) const {
    auto total = std::chrono::duration_cast<std::chrono::milliseconds>(kTotalTimeout);
    if (options.total_timeout) total = std::max(std::chrono::milliseconds(1), std::min(total, *options.total_timeout));
    if (request.timeout) total = std::max(std::chrono::milliseconds(1), std::min(total, *request.timeout));
    const auto connect = std::max(std::chrono::milliseconds(1),
                                  options.connect_timeout.value_or(std::chrono::milliseconds(kConnectTimeout)));

    CURLcode set = CURLE_OK;
    auto option = [&](CURLoption name, auto value) {
      if (set == CURLE_OK) set = curl_easy_setopt(easy, name, value);
    };
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "http,https");
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    option(CURLOPT_SHARE, share);
    if (connect_to != nullptr) {
      option(CURLOPT_CONNECT_TO, connect_to);
      option(CURLOPT_NOPROXY, "*");
    }
    if (ca_bundle) {
      // With a CA folder set as well (Debian's libcurl has one by default), curl builds the trust
      // store from the whole bundle again for every connection, about 27 ms each, and every model
      // call is a connection of its own. With the bundle alone it keeps the store it built in the
      // transfer's multi handle and reuses it. The folder holds the same authorities as the bundle.
      option(CURLOPT_CAINFO, ca_bundle->c_str());
      option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      option(CURLOPT_CA_CACHE_TIMEOUT, kTrustStoreSeconds);
    }
    option(CURLOPT_HTTPHEADER, lines.get());

    if (form != nullptr) {
      option(CURLOPT_MIMEPOST, form);
    } else if (has_plain_body(request)) {
      static constexpr char kEmpty[] = "";
      const char* bytes = request.body ? reinterpret_cast<const char*>(request.body->data()) : kEmpty;
      const auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
      option(CURLOPT_POSTFIELDSIZE_LARGE, size);
      option(CURLOPT_POSTFIELDS, size == 0 ? kEmpty : bytes);
    } else {
      option(CURLOPT_HTTPGET, 1L);
    }
    // curl sends a request again when a reused connection dies before the answer begins. A POST
    // can spend money or post in public, so it always goes out once, on a connection of its own
    // (TLS sessions are still resumed through the share handle).
    option(CURLOPT_FRESH_CONNECT, request.method == HttpMethod::Post ? 1L : 0L);
    if (request.method != HttpMethod::Get && request.method != HttpMethod::Post) {
      option(CURLOPT_CUSTOMREQUEST, method_name(request.method));
    } else if (request.method == HttpMethod::Get && (form != nullptr || request.body)) {
      option(CURLOPT_CUSTOMREQUEST, "GET");
    }

    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&state));
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, static_cast<void*>(&state));
    option(CURLOPT_XFERINFOFUNCTION, &on_progress);
    option(CURLOPT_XFERINFODATA, static_cast<void*>(&state));
    option(CURLOPT_NOPROGRESS, 0L);
    return set;
  }

  // Runs the configured transfer and reads the status of its answer, also for a body refused for
  // its size, whose head may be all that arrived.
  Performed perform(Transfer& transfer, TransferState& state) {
    Performed performed{run(transfer, state), 0};
    const bool over_limit = state.response.body_over_limit;
    if (performed.result == CURLE_OK || over_limit) {
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &performed.status);
    }
    if (over_limit && performed.status == 0) performed.status = state.head_status;
    return performed;
  }

  // Drives the transfer to its end, asking the cancel predicate between socket waits.
  CURLcode run(Transfer& transfer, TransferState& state) {
    if (curl_multi_add_handle(transfer.multi, transfer.easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool finished = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(transfer.multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        finished = true;
        break;
      }
      if (state.cancel_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(transfer.multi, nullptr, 0, kCancelPollMilliseconds, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
    if (finished) {
      int queued = 0;
      result = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(transfer.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) result = message->data.result;
      }
    }
    // Taking the handle out mid-transfer closes its connection, so nothing of a dropped request
    // stays in flight.
    curl_multi_remove_handle(transfer.multi, transfer.easy);
    return result;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  // curl frees its copies of every request (an API key in a header among them) cleared.
  if (!curl_initialised_with_wiping_allocators()) return failure(std::string(kCreateFailed));
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version == nullptr || (version->features & CURL_VERSION_SSL) == 0) return failure(kCreateFailed);

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->ca_bundle = trusted_bundle(impl->options);
  for (const std::string& mapping : impl->options.connect_to) {
    curl_slist* longer = curl_slist_append(impl->connect_to, mapping.c_str());
    if (longer == nullptr) return failure(kCreateFailed);
    impl->connect_to = longer;
  }
  impl->share = curl_share_init();
  if (impl->share == nullptr) return failure(kCreateFailed);
  // Several threads send at once, so the share needs its locks.
  if (curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return failure(kCreateFailed);
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  if (auto problem = check_request(request)) return std::unexpected(std::move(*problem));
  const HttpFailure cannot_start = invalid_request("The request could not be started");

  HeaderLines lines;
  if (!write_header_lines(request, lines)) return std::unexpected(cannot_start);
  std::unique_ptr<Transfer> transfer = impl_->acquire();
  if (!transfer) return std::unexpected(cannot_start);
  std::optional<FormBody> form = build_form(transfer->easy, request);
  if (!form) return std::unexpected(cannot_start);

  TransferState state;
  state.cancel = &request.cancel;
  state.body_limit = request.body_limit;
  const CURLcode set = impl_->configure(transfer->easy, request, lines, form->get(), state);
  const Performed performed = set == CURLE_OK ? impl_->perform(*transfer, state) : Performed{CURLE_FAILED_INIT, 0};
  form->reset();  // before the handle can go to another thread
  if (performed.result != CURLE_FAILED_INIT)
    impl_->release(std::move(transfer));  // a handle curl refused is not reused
  if (set != CURLE_OK) return std::unexpected(cannot_start);
  return outcome(performed, state);
}

}  // namespace dorv
