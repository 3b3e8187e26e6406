#pragma once
// The studio's own network client, which the bots, the pictures and the social posts share: a new
// HTTP client for each operation, and the one size-capped JSON reader of every studio answer.
//
// Its messages are for a user who must decide whether to repeat something that may already have
// happened (a post, a paid picture): nothing here is ever retried, and no message holds a token,
// a request address or a response body.
//
// Every operation blocks (the credential store, the network): call them from a worker thread.
#include <cstddef>
#include <memory>

#include "common/json.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"

namespace dorv {

// The most bytes of a studio answer that are read, declared or received.
inline constexpr std::size_t kStudioResponseLimit = 30'000'000;

// What a studio operation needs from the running program: the credential store and the HTTP
// settings its per-operation clients are built from.
struct StudioContext {
  CredentialStore& credentials;
  const HttpClientOptions& http_settings;
};

// A new client (120 s for a whole request, 10 s to connect, no redirects, no headers of its own)
// for one operation; nothing is pooled between operations. Fails with "Cannot create network
// client".
Result<std::shared_ptr<HttpClient>> studio_client(const HttpClientOptions& settings);

// Sends the request with the studio's response limit on it, so that neither a declared length nor
// a chunked or lying body past it is read into memory.
HttpOutcome send_capped(HttpClient& client, HttpRequest& request);

// The answer of one studio request as one JSON value. Fails with "Network outcome unknown. Check
// the target before trying again; no automatic publish retry." when the request may have gone out
// and no answer came, "Nothing was sent: …" when the client refused the request before sending
// it, "Service returned HTTP N. …" for a status outside 200 to 299 (the body unread), "Response
// too large" for a body past the limit and "Invalid service response" when the body is not one
// JSON value, or broke off or stalled after the answer's head.
Result<Json> read_capped_response(const HttpOutcome& outcome);

}  // namespace dorv
