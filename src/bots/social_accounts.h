#pragma once
// Connected bots: the file "social-accounts.json" in the application-data folder that lists them,
// its strict reader and exact writer, and the commands that connect and disconnect a bot. The
// token of a bot lives only in the credential store (service "app.dorv.social", user name = the
// account's id); the file holds the bot's public identity.
//
// Nothing is cached: every operation reads the file again. The file is written only by
// connect_social and disconnect_social, which hold the one-task gate, and always whole, through a
// temporary file renamed over it, so that a crash or a full disk leaves the old list or the new
// one and never a torn file (an unreadable list is never repaired, and would stop every bot
// feature for good).
//
// The operations block (files, the credential store, the network): call them from a worker thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "common/task_control.h"
#include "studio/bot_api.h"

namespace dorv {

inline constexpr std::string_view kSocialAccountsFile = "social-accounts.json";

// The application-data folder as the shell's path resolver gave it, or its failure.
using AppDataFolder = Result<std::filesystem::path>;

// The file form: one compact array of {"id","service","username","botId"} objects, in that key
// order; "[]" for none.
std::string write_social_account_json(const std::vector<Account>& accounts);
// The same list as a command's answer.
Json social_accounts_json(const std::vector<Account>& accounts);

// The file's text as a list. White space around values is allowed and keys beyond the four are
// ignored; anything else (an empty text, a repeated key, a missing key, a wrong type, a bot id
// outside the signed 64-bit range, text after the array) fails with "Invalid social account
// metadata".
Result<std::vector<Account>> parse_social_accounts(std::string_view text);

// The accounts in file order; none when there is no file. Fails with the folder's message ("App
// data unavailable"), "Cannot read social accounts" or "Invalid social account metadata".
Result<std::vector<Account>> load_social_accounts(const AppDataFolder& folder);

// The first account whose id equals `id` byte for byte. Fails with load_social_accounts' messages,
// or "Connect a bot first".
Result<Account> require_bot_account(const AppDataFolder& folder, std::string_view id);

// Replaces the file with the list (temporary file in the same folder, flushed, renamed over it).
// False when any step failed; the earlier file is then unchanged.
bool save_social_accounts(const std::filesystem::path& folder, const std::vector<Account>& accounts);

// `connect_social`: checks the token with getMe, stores it, appends the bot and answers the whole
// list. Holds the gate throughout ("Stop the current task first"). The token's buffer is wiped on
// every path.
Result<Json> connect_social(TaskGate& gate, const StudioContext& context, const AppDataFolder& folder,
                            std::string_view service, SecretString token);

// `disconnect_social`: removes the account from the list and then its token, and answers the
// remaining list. The token's entry is opened first: when the store cannot be reached, nothing
// changes ("Credential vault unavailable"). The list is rewritten next, so that a failed write
// leaves a listed bot that still has its token; a token whose deletion then fails stays as a
// leftover of an account no longer listed, and the next start, and every later successful
// connect or disconnect, removes this data folder's leftovers (never another folder's tokens on
// the same keyring).
Result<Json> disconnect_social(TaskGate& gate, CredentialStore& store, const AppDataFolder& folder,
                               std::string_view id);

// The start-up sweep: removes the tokens this data folder stored (see platform/credential_store.h)
// that no account of the list names, and answers how many went. A process killed between storing
// a connected bot's token and writing the list, or between rewriting the list and deleting a
// disconnected bot's token, leaves such a token. Tokens of another data folder on the same
// keyring, and unstamped ones of older builds, stay. Nothing is removed when the list cannot be
// read (its messages) or the store cannot list its tokens ("Credential vault unavailable"). A
// connect that runs meanwhile waits between storing its token and writing its list, so its token
// is never taken for a leftover. Blocks on the credential store: run it off the window's thread.
Result<std::size_t> remove_orphaned_bot_tokens(CredentialStore& store, const AppDataFolder& folder);

}  // namespace dorv
