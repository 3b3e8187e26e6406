/*
 * Moves OAuth records between the credential store and memory, and turns their showable part into
 * JSON. A single load and the listing fetch their secrets differently but both pass them through
 * oauth_record, so the same checks decide what counts as a usable account. Tokens stop at
 * clone_oauth_account: the JSON functions take an OAuthConnection, which has no field for them. Of
 * the functions here only disconnect_oauth takes the task gate; loading and storing leave that to
 * their callers.
 */
#include "social/oauth_store.h"

#include <algorithm>

#include "vault/credential_vault.h"

namespace dorv {
namespace {

constexpr std::string_view kNoDirectConnection =
    "Direct connection is not available in this version. Use Open website instead; no ID or key is needed.";
constexpr std::string_view kCredentialVaultUnavailable = "Credential vault unavailable";
constexpr std::string_view kConnectFirst = "Connect this OAuth account first";
constexpr std::string_view kReconnect = "Reconnect this account";
constexpr std::string_view kCannotEncode = "Cannot encode credentials";
constexpr std::string_view kCannotStore = "Cannot securely store OAuth credentials";
constexpr std::string_view kTaskRunning = "Stop the current task first";
constexpr std::string_view kCannotRemove = "Cannot remove credentials (possibly already disconnected)";
constexpr std::string_view kRemoved =
    "Local credentials removed. Revoke Dorv in the provider's connected-app settings to remove remote "
    "authorization too.";

// A store that cannot be reached is an entry that cannot be opened; every other fault is the
// operation's own failure.
std::unexpected<std::string> store_failure(CredentialFault fault, std::string_view operation_message) {
  return failure(std::string(is_unreachable(fault) ? kCredentialVaultUnavailable : operation_message));
}

}  // namespace

bool is_oauth_provider(std::string_view provider) {
  return std::ranges::find(kOAuthProviders, provider) != kOAuthProviders.end();
}

CredentialResult<SecretString> OAuthVaultEntry::read() const {
  return read_secret(*store_, credential_service::kOAuth, provider_);
}

CredentialResult<void> OAuthVaultEntry::write(std::string_view secret) const {
  return write_secret(*store_, credential_service::kOAuth, provider_, secret);
}

// The store itself takes the user name first and the service second, the reverse of read_secret
// and write_secret above.
CredentialResult<void> OAuthVaultEntry::erase() const { return store_->erase(provider_, credential_service::kOAuth); }

// The entry's constructor is private, so an entry made here always names a listed provider. It
// keeps a pointer to the store, which must outlive it.
Result<OAuthVaultEntry> oauth_vault_entry(CredentialStore& store, std::string_view provider) {
  if (!is_oauth_provider(provider)) return failure(kNoAdapter);
  return OAuthVaultEntry(store, provider);
}

namespace {

// The record a provider's entry holds, from what was read of it.
Result<Credentials> oauth_record(std::string_view provider, const CredentialResult<SecretString>& secret) {
  if (!secret) return store_failure(secret.error(), kConnectFirst);
  // The secret text is wiped when it goes out of scope, whichever way the parse went.
  auto record = parse_stored_credentials(secret->view());
  // The parser's own text is for logs and is dropped here; the user is told only to reconnect.
  if (!record) return failure(kReconnect);
  // A record that names another provider would be rewritten into that provider's entry on its
  // next refresh, replacing the account stored there.
  if (record->provider != provider) return failure(kReconnect);
  return record;
}

}  // namespace

Result<Credentials> load_oauth_credentials(CredentialStore& store, std::string_view provider) {
  auto entry = TRY(oauth_vault_entry(store, provider));
  return oauth_record(provider, entry.read());
}

Status store_oauth_credentials(CredentialStore& store, const Credentials& record) {
  // Encoding comes first, so a record that cannot be encoded fails before the store is touched and
  // the earlier secret stays.
  auto text = stored_credentials_text(record);
  if (!text) return failure(kCannotEncode);
  // The entry is chosen by the record's own provider, not by a separate argument, which keeps the
  // two in step as oauth_record demands on the next read.
  auto entry = TRY(oauth_vault_entry(store, record.provider));
  auto written = entry.write(text->view());
  if (!written) return store_failure(written.error(), kCannotStore);
  return {};
}

OAuthConnection clone_oauth_account(const Credentials& record) {
  return {record.provider, record.account, record.expires};
}

std::optional<OAuthConnection> next_oauth_account(CredentialStore& store, std::size_t& position) {
  while (position < kOAuthProviders.size()) {
    // The position moves on before the result is known, so an unreadable record cannot hold the
    // loop in place. With only "youtube" readable, a start at 0 fails on "x", reads "youtube" and
    // returns with position 2; the next call returns nothing.
    auto record = load_oauth_credentials(store, kOAuthProviders[position++]);
    if (record) return clone_oauth_account(*record);
  }
  return std::nullopt;
}

std::vector<OAuthConnection> list_oauth_accounts(CredentialStore& store) {
  // Both entries read together; each record's secret is wiped when its result goes, here.
  const auto secrets = read_secrets(store, credential_service::kOAuth, kOAuthProviders);
  std::vector<OAuthConnection> accounts;
  // Secrets are matched to providers by index, which relies on read_secrets answering in the order
  // asked. A record landing under the wrong name would fail oauth_record's provider check and be
  // left out, as is any other unreadable one.
  for (std::size_t i = 0; i < kOAuthProviders.size() && i < secrets.size(); ++i) {
    if (auto record = oauth_record(kOAuthProviders[i], secrets[i])) accounts.push_back(clone_oauth_account(*record));
  }
  return accounts;
}

// The order of these calls is the order of the members in the text. oauth_account_json builds its
// object separately, so a new field has to be added in both places.
void write_oauth_account_json(CompactJsonWriter& writer, const OAuthConnection& connection) {
  writer.begin_object();
  json_write_str_field(writer, "provider", connection.provider);
  json_write_str_field(writer, "account", connection.account);
  writer.key("expires");
  writer.unsigned_integer(connection.expires);
  writer.end_object();
}

std::string oauth_account_json_text(const OAuthConnection& connection) {
  std::string text;
  CompactJsonWriter writer(text);
  write_oauth_account_json(writer, connection);
  return text;
}

Json oauth_account_json(const OAuthConnection& connection) {
  Json object = Json::object();
  object["provider"] = connection.provider;
  object["account"] = connection.account;
  object["expires"] = connection.expires;
  return object;
}

std::string oauth_accounts_json_text(const std::vector<OAuthConnection>& connections) {
  std::string text;
  // The writer fills text through a reference, so text has to be declared before it. With no
  // connections the result is an empty array, not an empty string.
  CompactJsonWriter writer(text);
  writer.begin_array();
  for (const auto& connection : connections) write_oauth_account_json(writer, connection);
  writer.end_array();
  return text;
}

Json oauth_connections(CredentialStore& store) {
  // Starts as an explicit array because a default Json is null and would stay null when no account
  // can be read.
  Json list = Json::array();
  for (const auto& connection : list_oauth_accounts(store)) list.push_back(oauth_account_json(connection));
  return list;
}

Result<Json> connect_oauth(std::string_view provider) {
  // The provider check only picks the message; both outcomes are failures.
  return failure(is_oauth_provider(provider) ? kNoDirectConnection : kNoAdapter);
}

Result<Json> disconnect_oauth(TaskGate& task_gate, CredentialStore& store, std::string_view provider) {
  // The permit must stay a named local: a temporary would give the gate back before the erase.
  // Holding it keeps out a publication, which refreshes under the same gate and could otherwise
  // store the record again just after it was removed. It is also taken before the provider is
  // checked, so while a task runs even an unknown name gets the "Stop the current task first"
  // answer.
  auto permit = task_gate.try_acquire();
  if (!permit) return failure(kTaskRunning);
  auto entry = TRY(oauth_vault_entry(store, provider));
  auto erased = entry.erase();
  if (!erased) return store_failure(erased.error(), kCannotRemove);
  return Json(std::string(kRemoved));
}

}  // namespace dorv
