#pragma once
// Secrets in the credential store, as the rest of the program uses them: text in, text out. A
// secret is stored as its UTF-16 code units in little-endian order without a terminating zero (the
// form another build of the program reads back), so at most 1,280 code units fit the store's
// 2,560 bytes. Every temporary buffer holding a secret, in either direction, is a SecretString.
//
// Also here: the fingerprint that tells whether a key is already connected, and the masked form in
// which a key may be shown.
//
// The store calls block (see platform/credential_store.h): call these from a worker thread.
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/secret_string.h"
#include "platform/credential_store.h"

namespace dorv {

inline constexpr std::size_t kCredentialUnitLimit = kCredentialBlobLimit / 2;  // UTF-16 code units

// UTF-8 text to the stored blob. Fails on text that is not valid UTF-8 or needs more than 1,280
// code units (characters outside the basic multilingual plane take two, as a surrogate pair).
Result<SecretString> encode_credential_secret(std::string_view text);
// The stored blob back to UTF-8. Fails on a blob of odd length or one that is not valid UTF-16.
Result<SecretString> decode_credential_secret(std::string_view blob);

// A secret text of one service's entry. A text that cannot be encoded is Failed and never reaches
// the store; a stored blob that cannot be decoded reads as Failed.
CredentialResult<void> write_secret(CredentialStore& store, std::string_view service, std::string_view entry,
                                    std::string_view secret);
CredentialResult<SecretString> read_secret(CredentialStore& store, std::string_view service, std::string_view entry);
// The same for several entries of one service, read together (CredentialStore::read_each).
std::vector<CredentialResult<SecretString>> read_secrets(CredentialStore& store, std::string_view service,
                                                         std::span<const std::string_view> entries);

// SHA-256 of the key's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string key_fingerprint(std::string_view key);

// The key as it may be shown and stored: its first four characters, "…", its last four. A key of
// eight characters or fewer would appear whole that way, so it shows as "…" alone; so does a text
// that is not valid UTF-8.
std::string masked_key(std::string_view key);

// A key that could not be read because its keyring is locked and was not unlocked (its prompt was
// dismissed, or nobody answered it in time): nothing was sent with it.
inline constexpr std::string_view kKeyringLockedText =
    "The keyring is locked, so the key was not read and no model was asked. Unlock the keyring and continue.";

// The API key of one connection (service "app.dorv.companion", entry = connection id), for the
// reader that has already found the connection in the connection list. Fails with "Credential
// vault unavailable" when the entry cannot be opened, kKeyringLockedText when its keyring stayed
// locked, and "Key unavailable. Reconnect this account." when it is missing, unreadable or the
// store refuses to read it. Changes nothing.
Result<SecretString> read_connection_key(CredentialStore& store, std::string_view connection_id);

// Stores a new connection's key. Fails with "OS credential vault unavailable" when the entry
// cannot be opened and "Cannot securely save key. No plaintext fallback is used." when the write
// fails, a key too long for the store included.
Status store_connection_key(CredentialStore& store, std::string_view connection_id, std::string_view key);

// Deletes a connection's key; an entry that is already gone is not a failure. Fails with "Vault
// unavailable" when the entry cannot be opened and "Cannot remove the stored key." otherwise.
Status remove_connection_key(CredentialStore& store, std::string_view connection_id);

}  // namespace dorv
