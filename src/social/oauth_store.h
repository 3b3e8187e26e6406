#pragma once
// The OAuth credentials of the outside accounts (an X account, a Google account for YouTube), each
// kept whole as one JSON text in the credential store and nowhere else, and the short summary of a
// connected account that may be shown or handed on. Every operation reads the store afresh; nothing
// is cached.
//
// The tokens and the client secret live in SecretStrings, and so does every text that holds the
// stored form, so each buffer that ever held a token is zeroed before it is freed.
//
// The store calls block (see platform/credential_store.h): call these from a worker thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/compact_json_writer.h"
#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "common/task_control.h"
#include "platform/credential_store.h"

namespace dorv {

// The providers with an OAuth adapter, in the order every list of accounts follows. Names are
// compared byte for byte: "X" is not "x".
inline constexpr std::array<std::string_view, 2> kOAuthProviders = {"x", "youtube"};
// What a provider without its own sign-in here is answered, whichever command asked.
inline constexpr std::string_view kNoAdapter =
    "This provider has no native OAuth adapter yet. Use its website through desktop control.";

bool is_oauth_provider(std::string_view provider);

// One account's stored credentials.
struct Credentials {
  std::string provider;        // "x" or "youtube"; also the user name of the entry holding it
  std::string client_id;       // the app registration the account was authorised through
  SecretString client_secret;  // empty for a public client: then no secret is sent on refresh
  SecretString access_token;   // the bearer token for the provider's API
  SecretString refresh_token;  // empty: an expired record cannot be refreshed
  std::uint64_t expires = 0;   // when access_token stops being used, ms since 1970-01-01 UTC
  std::string account;         // the X user name (without "@") or the YouTube channel title
};

// What may be shown of a stored account: never a token, never the client secret.
struct OAuthConnection {
  std::string provider;
  std::string account;
  std::uint64_t expires = 0;

  bool operator==(const OAuthConnection&) const = default;
};

// ---- the stored form -------------------------------------------------------------------------
// One compact JSON object with the seven fields in declaration order, `expires` an integer and the
// others strings. The reader takes the members in any order, skips members it does not know (they
// are not kept: a record read and written again has the seven only), refuses a repeated field, and
// allows white space around the object but nothing else after it. No part of the text is copied
// into a buffer that is not wiped, and no failure text repeats any of it.

// The record's stored form. Fails (with a text for logs and tests, never for a user) when a text
// field is not valid UTF-8.
Result<SecretString> stored_credentials_text(const Credentials& record);
// A stored form back to its record. Fails with a text for logs and tests that quotes nothing of the
// input.
Result<Credentials> parse_stored_credentials(std::string_view text);

// ---- the credential-store entry --------------------------------------------------------------

// The entry of one provider: service "app.dorv.oauth", user name = the provider. Opening it reads
// nothing; each operation reaches the store when it is called.
class OAuthVaultEntry {
 public:
  const std::string& provider() const { return provider_; }

  CredentialResult<SecretString> read() const;
  // Replaces the whole secret; a text over the store's 1,280 UTF-16 code units is Failed and the
  // earlier secret stays.
  CredentialResult<void> write(std::string_view secret) const;
  CredentialResult<void> erase() const;

 private:
  friend Result<OAuthVaultEntry> oauth_vault_entry(CredentialStore& store, std::string_view provider);
  OAuthVaultEntry(CredentialStore& store, std::string_view provider) : store_(&store), provider_(provider) {}

  CredentialStore* store_;
  std::string provider_;
};

// Fails with "This provider has no native OAuth adapter yet. Use its website through desktop
// control." for any name but "x" and "youtube".
Result<OAuthVaultEntry> oauth_vault_entry(CredentialStore& store, std::string_view provider);

// ---- reading and writing records -------------------------------------------------------------
// A store that cannot be reached at all (no Secret Service, a locked keyring) is an entry that
// cannot be opened: "Credential vault unavailable", whichever operation found it so.

// The provider's record. Fails with oauth_vault_entry's message, "Credential vault unavailable",
// "Connect this OAuth account first" (nothing stored, or the store would not give it) or "Reconnect
// this account" (the secret is not a record, or is the record of another provider).
Result<Credentials> load_oauth_credentials(CredentialStore& store, std::string_view provider);

// Replaces the record in the entry named by its `provider`. Fails with "Cannot encode credentials",
// oauth_vault_entry's message, "Credential vault unavailable" or "Cannot securely store OAuth
// credentials" (the store refused, or the stored form is too long for it); the earlier secret then
// stays.
Status store_oauth_credentials(CredentialStore& store, const Credentials& record);

OAuthConnection clone_oauth_account(const Credentials& record);

// One step over the provider list: from `position` on, the summary of the first provider whose
// record can be read, with `position` left past it; nothing once the list is done. Providers whose
// record cannot be read are passed over.
std::optional<OAuthConnection> next_oauth_account(CredentialStore& store, std::size_t& position);

// Every readable account, "x" before "youtube". Never fails; the `expires` shown is the stored one,
// which may lie in the past.
std::vector<OAuthConnection> list_oauth_accounts(CredentialStore& store);

// ---- the summary as JSON ---------------------------------------------------------------------

// {"provider":…,"account":…,"expires":…}, in that order.
void write_oauth_account_json(CompactJsonWriter& writer, const OAuthConnection& connection);
// The same object as compact text.
std::string oauth_account_json_text(const OAuthConnection& connection);
// The same object as a command result.
Json oauth_account_json(const OAuthConnection& connection);
// The accounts as a compact JSON array, the form the conversation hands to the model.
std::string oauth_accounts_json_text(const std::vector<OAuthConnection>& connections);

// ---- command bodies --------------------------------------------------------------------------

// `oauth_connections`: the array of list_oauth_accounts' summaries, possibly empty. Never fails.
Json oauth_connections(CredentialStore& store);

// `connect_oauth`: the program signs in to no OAuth account itself (the user signs in on the
// website), so this never succeeds: for "x" and "youtube" it fails with "Direct connection is not
// available in this version. Use Open website instead; no ID or key is needed.", for any other
// provider with the no-adapter message. Takes no gate, contacts nobody and stores nothing.
Result<Json> connect_oauth(std::string_view provider);

// `disconnect_oauth`: deletes the provider's local record while holding the one-task gate (taken
// without waiting, given back on every path); the provider is not contacted. Answers the removal
// text, or fails with "Stop the current task first", oauth_vault_entry's message, "Credential vault
// unavailable" or "Cannot remove credentials (possibly already disconnected)" (nothing stored
// included).
Result<Json> disconnect_oauth(TaskGate& task_gate, CredentialStore& store, std::string_view provider);

}  // namespace dorv
