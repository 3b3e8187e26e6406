/*
 * Refreshes a provider's credentials and account identity, saves them, then returns the account as
 * JSON.
 */
#include "social/oauth_inspect.h"

namespace dorv {

Result<Json> inspect_oauth(TaskGate& task_gate, const OAuthContext& context, std::string_view provider) {
  auto permit = task_gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  Credentials record = TRY(refresh_oauth_token(context, provider));
  record.account = TRY(fetch_account_identity(context, provider, record.access_token.view()));
  // A failed save ends the call, so no unsaved account is reported.
  TRY(store_oauth_credentials(context.credentials, record));
  return oauth_account_json(clone_oauth_account(record));
}

}  // namespace dorv
