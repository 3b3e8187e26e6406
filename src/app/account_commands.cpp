/*
 * Answers the account, chat and release calls by taking what they need from the Runtime in the
 * app's state and passing it to the functions that do the work. The account and chat commands go
 * through account_runtime first, so a missing credential store ends them before anything else is
 * tried. Those that reach the service then build an AccountContext, while the status command asks
 * the store alone. Each command holds the runtime's shared pointer until it returns, which keeps
 * the store alive during the call.
 */
#include "app/account_commands.h"

#include <memory>

#include "account/account_vault_entry.h"
#include "account/cloud_chat.h"
#include "account/pairing.h"
#include "account/release_check.h"
#include "app/runtime.h"
#include "common/web_addresses.h"
#include "config/identity.h"
#include "workbench/default_browser.h"

namespace dorv {
namespace {

// The account commands take no managed state of their own; the store and the HTTP settings are
// the runtime's, which set-up registered.
Result<std::shared_ptr<Runtime>> account_runtime(CommandCall& call) {
  auto runtime = call.app().try_state<Runtime>();
  // A missing runtime and a runtime without a store give the same message. Past this line
  // `credentials` is not null, which account_context relies on.
  if (!runtime || !runtime->credentials) return failure(kAccountStorageUnavailable);
  return runtime;
}

// Dereferences `credentials` unchecked, so pass only a runtime that account_runtime returned.
AccountContext account_context(const Runtime& runtime) {
  return AccountContext{*runtime.credentials, runtime.http_settings, config::kAccountServiceWebsite};
}

}  // namespace

Result<Json> account_start_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  // The opener below captures this local by reference, so it can be called only until
  // account_start returns.
  const DefaultHandler handler = runtime->default_handler;
  return account_start(account_context(*runtime),
                       [&handler](std::string_view address) { return open_in_default_browser(address, handler); });
}

Result<Json> account_poll_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  return account_poll(account_context(*runtime), call.string("deviceCode"));
}

Result<Json> account_status_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  const AccountVaultEntry entry = TRY(account_vault_entry(*runtime->credentials));
  const auto stored = entry.exists();
  // Only Unavailable fails the command; with any other fault `stored` holds no value and the
  // answer is {"paired": false}.
  if (!stored && stored.error() == CredentialFault::Unavailable) return failure(kAccountStorageUnavailable);
  return Json{{"paired", stored.has_value()}};
}

Result<Json> chat_load_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  const std::optional<std::string> id = call.optional_string("id");
  // The view points into `id`, which lives until chat_load has returned; a call without an id
  // passes nullopt, not an empty string.
  return chat_load(account_context(*runtime), id ? std::optional<std::string_view>(*id) : std::nullopt);
}

Result<Json> chat_save_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  // Decoding refuses a call without `messages`; the value is read where it lies, never copied.
  static const Json kNone = nullptr;
  const Json* messages = call.value("messages");
  return chat_save(account_context(*runtime), call.string("id"), call.string("title"), messages ? *messages : kNone);
}

Result<Json> chat_delete_command(CommandCall& call) {
  const auto runtime = TRY(account_runtime(call));
  return chat_delete(account_context(*runtime), call.string("id"));
}

// The check needs no account, so it asks nothing of the credential store.
Result<Json> app_release_command(CommandCall& call) {
  auto runtime = call.app().try_state<Runtime>();
  if (!runtime) return failure(kReleaseCheckFailed);
  return app_release({runtime->http_settings, config::kAccountServiceWebsite, config::kVersionText});
}

}  // namespace dorv
