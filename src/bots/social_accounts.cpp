#include "bots/social_accounts.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/compact_json_writer.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "common/uuid.h"
#include "platform/posix_file.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

constexpr std::string_view kTaskRunning = "Stop the current task first";
constexpr std::string_view kInvalidMetadata = "Invalid social account metadata";
constexpr std::string_view kVaultUnavailable = "Credential vault unavailable";

constexpr std::size_t kShortestToken = 20;
constexpr std::size_t kLongestToken = 256;

bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-';
}

// The only characters a stored token has, which is also why it may go into a request path as it is.
bool is_valid_token(std::string_view token) {
  return token.size() >= kShortestToken && token.size() <= kLongestToken &&
         std::ranges::all_of(token, is_token_character);
}

JsonResult<Account> read_account(const Json& value) {
  auto object = TRY(BasicStrictObject<Json>::read(value, {"id", "service", "username", "botId"}));
  Account account;
  account.id = TRY(object.string("id"));
  account.service = TRY(object.string("service"));
  account.username = TRY(object.string("username"));
  account.bot_id = TRY(object.integer<std::int64_t>("botId"));
  return account;
}

std::filesystem::path accounts_file(const std::filesystem::path& folder) { return folder / kSocialAccountsFile; }

// Held by a connect from storing the token to writing the list that names it, and by the start-up
// sweep throughout, so that the sweep never takes the token of a bot being connected for a
// leftover. (The one-task gate would serialise them too, but a sweep holding it would refuse the
// user's first command.) One for the process: folders served side by side only wait for each other.
std::mutex& token_and_list_writes() {
  static std::mutex writes;
  return writes;
}

// Removes the tokens this data folder stored that no listed account names: a token whose deletion
// failed once, or one stored by a connect that did not live to write the list. Another folder's
// tokens on the same keyring, and unstamped ones of older builds, are never listed here. Answers
// how many went; nothing when the store cannot list them.
CredentialResult<std::size_t> remove_leftover_tokens(CredentialStore& store, const std::vector<Account>& accounts) {
  auto entries = TRY(store.list(credential_service::kSocial));
  std::size_t removed = 0;
  for (const std::string& entry : entries) {
    if (std::ranges::find(accounts, entry, &Account::id) != accounts.end()) continue;
    if (store.erase(entry, credential_service::kSocial, CredentialScope::ThisFolder)) ++removed;
  }
  return removed;
}

}  // namespace

std::string write_social_account_json(const std::vector<Account>& accounts) {
  std::string text;
  CompactJsonWriter writer(text);
  writer.begin_array();
  for (const Account& account : accounts) {
    writer.begin_object();
    json_write_str_field(writer, "id", account.id);
    json_write_str_field(writer, "service", account.service.name());
    json_write_str_field(writer, "username", account.username);
    writer.key("botId");
    writer.integer(account.bot_id);
    writer.end_object();
  }
  writer.end_array();
  return text;
}

Json social_accounts_json(const std::vector<Account>& accounts) {
  Json list = Json::array();
  for (const Account& account : accounts) {
    list.push_back({{"id", account.id},
                    {"service", account.service.name()},
                    {"username", account.username},
                    {"botId", account.bot_id}});
  }
  return list;
}

Result<std::vector<Account>> parse_social_accounts(std::string_view text) {
  auto value = parse_json_strict(text, DuplicateMembers::Refuse);
  if (!value || !value->is_array()) return failure(kInvalidMetadata);
  std::vector<Account> accounts;
  accounts.reserve(value->size());
  for (const Json& element : *value) {
    auto account = read_account(element);
    if (!account) return failure(kInvalidMetadata);
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

Result<std::vector<Account>> load_social_accounts(const AppDataFolder& folder) {
  const std::filesystem::path file = accounts_file(TRY(folder));
  auto text = read_whole_file(file.c_str());
  if (!text) {
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) return std::vector<Account>{};
    return failure("Cannot read social accounts");
  }
  return parse_social_accounts(*text);
}

Result<Account> require_bot_account(const AppDataFolder& folder, std::string_view id) {
  auto accounts = TRY(load_social_accounts(folder));
  auto found = std::ranges::find(accounts, id, &Account::id);
  if (found == accounts.end()) return failure("Connect a bot first");
  return std::move(*found);
}

bool save_social_accounts(const std::filesystem::path& folder, const std::vector<Account>& accounts) {
  return replace_file_atomically(accounts_file(folder), write_social_account_json(accounts));
}

Result<Json> connect_social(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                            std::string_view service, SecretString token) {
  auto permit = gate.try_acquire();
  if (!permit) return failure(kTaskRunning);
  // Only the trimmed token lives on; the pasted text goes with `token` when this returns.
  const SecretString trimmed(trim_unicode(token.view()));
  token.clear();
  if (!is_valid_token(trimmed.view())) return failure("Paste a valid bot token in this app");

  const BotServiceName named(service);
  auto client = TRY(studio_client(context.http_settings));
  const std::string_view base = TRY(bot_api_base(named));
  const Json me = TRY(send_bot_method(*client, base, trimmed.view(), "getMe", Json::object()));
  const Json* ok = json_member(me, "ok");
  const Json* result = json_member(me, "result");
  const Json* is_bot = json_member(result, "is_bot");
  if (!ok || *ok != Json(true) || !is_bot || *is_bot != Json(true)) return failure("Token did not identify a bot");

  std::vector<Account> accounts = TRY(load_social_accounts(folder));
  std::optional<std::int64_t> id;
  if (const Json* member = json_member(result, "id")) {
    if (auto read = read_json_integer<std::int64_t>(*member)) id = *read;
  }
  if (!id) return failure("Missing bot identity");
  if (std::ranges::any_of(accounts, [&](const Account& a) { return a.service == named && a.bot_id == *id; })) {
    return failure("This bot is already connected");
  }

  Account account;
  account.id = random_uuid_v4();
  account.service = named;
  const Json* username = json_member(result, "username");
  account.username = username && username->is_string() ? username->get<std::string>() : "bot";
  account.bot_id = *id;

  {
    std::lock_guard writing(token_and_list_writes());
    if (auto stored = write_secret(context.credentials, credential_service::kSocial, account.id, trimmed.view());
        !stored) {
      return failure(stored.error() == CredentialFault::Unavailable ? kVaultUnavailable
                                                                    : "Cannot securely store bot token");
    }
    accounts.push_back(account);
    if (!folder || !save_social_accounts(*folder, accounts)) {
      (void)context.credentials.erase(account.id, credential_service::kSocial);
      return failure(folder ? std::string("Cannot save social connection") : folder.error());
    }
  }
  (void)remove_leftover_tokens(context.credentials, accounts);
  return social_accounts_json(accounts);
}

Result<Json> disconnect_social(TaskGate& gate, CredentialStore& store, const AppDataFolder& folder,
                               std::string_view id) {
  auto permit = gate.try_acquire();
  if (!permit) return failure(kTaskRunning);
  std::vector<Account> accounts = TRY(load_social_accounts(folder));
  if (std::ranges::find(accounts, id, &Account::id) == accounts.end()) return failure("Connect a bot first");
  // A store that cannot be reached now would keep the token of a bot the list no longer names:
  // nothing changes until it can. A token already gone is no reason to keep the bot listed.
  if (auto reachable = store.open(id, credential_service::kSocial);
      !reachable && reachable.error() != CredentialFault::NotFound) {
    return failure(kVaultUnavailable);
  }
  std::erase_if(accounts, [&](const Account& account) { return account.id == id; });
  if (!save_social_accounts(*folder, accounts)) return failure("Cannot remove account metadata");

  auto erased = store.erase(id, credential_service::kSocial);
  if (!erased && erased.error() != CredentialFault::NotFound) {
    return failure(erased.error() == CredentialFault::Unavailable ? kVaultUnavailable : "Cannot remove stored token");
  }
  (void)remove_leftover_tokens(store, accounts);
  return social_accounts_json(accounts);
}

Result<std::size_t> remove_orphaned_bot_tokens(CredentialStore& store, const AppDataFolder& folder) {
  std::lock_guard writing(token_and_list_writes());
  const std::vector<Account> accounts = TRY(load_social_accounts(folder));
  auto removed = remove_leftover_tokens(store, accounts);
  if (!removed) return failure(kVaultUnavailable);
  return *removed;
}

}  // namespace dorv
