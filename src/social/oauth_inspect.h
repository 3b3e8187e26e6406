#pragma once
// `inspect_oauth`: refreshes a stored connection when it needs it, asks the provider who the
// account is, stores that name and describes the connection.
//
// Blocks (the credential store, the network): call it from a worker thread.
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "social/oauth_network.h"

namespace dorv {

// Holds the one-task gate (taken without waiting, given back on every path) from the start to the
// answer, an OAuthConnection object with the new account text. Fails with "Stop the current task
// first" or the messages of refresh_oauth_token, fetch_account_identity and
// store_oauth_credentials. When the identity cannot be had, the record stays as the refresh left
// it, with its old account.
Result<Json> inspect_oauth(TaskGate& task_gate, const OAuthContext& context, std::string_view provider);

}  // namespace dorv
