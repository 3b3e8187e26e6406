#pragma once
// The two commands that run a key through detection: adding a connection and re-checking one.
// Both hold the one-task gate for their whole run and race detection against the stop signal.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "common/task_control.h"
#include "routing/router_context.h"
#include "vault/slot.h"

namespace dorv {

inline constexpr std::size_t kMaxKeyBytes = 4096;
// Google's OAuth 2 access tokens begin with these five bytes; they are not API keys.
inline constexpr std::string_view kGoogleOAuthTokenLead = "ya29.";

// The pasted text as a key: every white-space and invisible joiner character dropped wherever it
// stands, then straight and typographic double quotes and apostrophes stripped from both ends.
// Text that is not valid UTF-8 is cleaned byte-wise: its invalid bytes stay and detection refuses it.
SecretString clean_pasted_key(std::string_view pasted);

// `connect_key`: detects the key's provider, stores the key in the credential store and its
// connection in the key database, and answers the connection list. `key` is wiped here.
Result<Json> connect_key(TaskGate& task_gate, const RouterContext& context, SecretString key, std::string nickname);

// `recheck_connection`: detects a stored connection's key again, keeps the user's settings, makes it
// "ready", clears its model health and answers the connection list.
Result<Json> recheck_connection(TaskGate& task_gate, const RouterContext& context, std::string id);

// `desktop_options`: asks the provider again which models a stored connection's key offers just
// before a desktop task starts on it, and stores and answers the refreshed connection. The user's
// settings and the connection's health (status, cool-down) stay as stored; a stop ends it with
// "Cancelled" and stores nothing.
Result<Slot> refresh_desktop_connection(TaskGate& task_gate, const RouterContext& context, std::string_view id);

}  // namespace dorv
