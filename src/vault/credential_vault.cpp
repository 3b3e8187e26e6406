/*
 * Turns secrets from UTF-8 into the store's UTF-16 blobs and back, and builds the connection key
 * operations on that. Writing encodes before it calls the store; reading decodes what the store
 * returns, and a failed conversion in either direction becomes CredentialFault::Failed. The
 * connection key functions then turn faults into the messages a user sees. The fingerprint and the
 * masked form are computed from the key text alone, without the store.
 */
#include "vault/credential_vault.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/utf8.h"

namespace dorv {
namespace {

// Low byte first on every machine: U+20AC is stored as AC 20.
void append_unit(SecretString& blob, char16_t unit) {
  blob.push_back(static_cast<char>(unit & 0xFF));
  blob.push_back(static_cast<char>(unit >> 8));
}

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

Result<SecretString> encode_credential_secret(std::string_view text) {
  // Count first, so the blob is allocated once at its final size and an over-long text is refused
  // before any copy of it exists.
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    if (!step.well_formed) return failure("The secret is not valid UTF-8");
    units += utf16_units(step.code_point).count;
    at += step.length;
  }
  // The limit counts code units, not characters: a character outside the basic plane takes two, so
  // only 640 of those fit.
  if (units > kCredentialUnitLimit) return failure("The secret is too long for the credential store");

  SecretString blob;
  blob.reserve(units * 2);
  // The first pass has checked every step of this same text, so well_formed is not tested again.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    const Utf16Units encoded = utf16_units(step.code_point);
    append_unit(blob, encoded.first);
    if (encoded.count == 2) append_unit(blob, encoded.second);
    at += step.length;
  }
  return blob;
}

Result<SecretString> decode_credential_secret(std::string_view blob) {
  if (blob.size() % 2 != 0) return failure("The stored secret has an odd length");
  // The casts to unsigned char matter where char is signed: a byte such as AC would otherwise
  // widen to a negative number and spoil the combined unit. The bytes AC 20 give 0x20AC.
  auto unit_at = [&](std::size_t index) {
    return static_cast<char16_t>(static_cast<unsigned char>(blob[2 * index]) |
                                 (static_cast<unsigned char>(blob[2 * index + 1]) << 8));
  };
  std::size_t units = blob.size() / 2;
  SecretString text;
  // A surrogate pair needs four bytes for its two units, which is within the six reserved, so the
  // text never has to grow and leave a copy behind.
  text.reserve(units * 3);  // the most UTF-8 bytes one code unit can need
  for (std::size_t index = 0; index < units; ++index) {
    const char16_t unit = unit_at(index);
    // A pair's low half is consumed together with its high half below, so one met here has no
    // partner.
    if (is_low_surrogate(unit)) return failure("The stored secret is not valid UTF-16");
    if (!is_high_surrogate(unit)) {
      append_utf8(text, unit);
      continue;
    }
    // At the end of the blob 0 stands in for the missing unit; it is no low surrogate, so a
    // trailing high one is refused instead of read past.
    const char16_t low = index + 1 < units ? unit_at(index + 1) : 0;
    if (!is_low_surrogate(low)) return failure("The stored secret is not valid UTF-16");
    append_utf8(text, combine_surrogates(unit, low));
    // Skips the low half just used, in addition to the loop's own step.
    ++index;
  }
  return text;
}

CredentialResult<void> write_secret(CredentialStore& store, std::string_view service, std::string_view entry,
                                    std::string_view secret) {
  auto blob = encode_credential_secret(secret);
  // The reason is dropped here, so store_connection_key reports a key that is too long with its
  // general save message.
  if (!blob) return std::unexpected(CredentialFault::Failed);
  return store.write(entry, service, blob->view());
}

CredentialResult<SecretString> read_secret(CredentialStore& store, std::string_view service, std::string_view entry) {
  auto blob = TRY(store.read(entry, service));
  auto text = decode_credential_secret(blob.view());
  if (!text) return std::unexpected(CredentialFault::Failed);
  return std::move(*text);
}

std::vector<CredentialResult<SecretString>> read_secrets(CredentialStore& store, std::string_view service,
                                                         std::span<const std::string_view> entries) {
  std::vector<CredentialResult<SecretString>> secrets = store.read_each(entries, service);
  for (CredentialResult<SecretString>& secret : secrets) {
    // An entry the store could not read keeps its own fault, and one that fails to decode does not
    // affect the others.
    if (!secret) continue;
    auto text = decode_credential_secret(secret->view());
    if (text) {
      secret = std::move(*text);
    } else {
      secret = std::unexpected(CredentialFault::Failed);
    }
  }
  return secrets;
}

std::string key_fingerprint(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xA7 becomes "a7".
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

std::string masked_key(std::string_view key) {
  std::vector<std::size_t> starts;  // the byte offset of each character
  for (std::size_t at = 0; at < key.size();) {
    starts.push_back(at);
    const Utf8Step step = utf8_step(key, at);
    if (!step.well_formed) return std::string(kEllipsis);
    at += step.length;
  }
  // Nine characters is the shortest key shown in part, with one character hidden: "abcdefghi"
  // becomes "abcd…fghi".
  if (starts.size() <= 8) return std::string(kEllipsis);
  // Cuts at character starts rather than byte counts, so a multi-byte character is never split.
  std::string masked(key.substr(0, starts[4]));
  masked.append(kEllipsis).append(key.substr(starts[starts.size() - 4]));
  return masked;
}

Result<SecretString> read_connection_key(CredentialStore& store, std::string_view connection_id) {
  auto key = read_secret(store, credential_service::kCompanion, connection_id);
  if (key) return std::move(*key);
  if (key.error() == CredentialFault::Locked) return failure(std::string(kKeyringLockedText));
  if (key.error() == CredentialFault::Unavailable) return failure("Credential vault unavailable");
  return failure("Key unavailable. Reconnect this account.");
}

Status store_connection_key(CredentialStore& store, std::string_view connection_id, std::string_view key) {
  auto written = write_secret(store, credential_service::kCompanion, connection_id, key);
  if (written) return {};
  if (written.error() == CredentialFault::Unavailable) return failure("OS credential vault unavailable");
  return failure("Cannot securely save key. No plaintext fallback is used.");
}

Status remove_connection_key(CredentialStore& store, std::string_view connection_id) {
  auto erased = store.erase(connection_id, credential_service::kCompanion);
  // Accepting a missing entry lets a removal that failed after this step be run again to the end.
  if (erased || erased.error() == CredentialFault::NotFound) return {};
  if (erased.error() == CredentialFault::Unavailable) return failure("Vault unavailable");
  return failure("Cannot remove the stored key.");
}

}  // namespace dorv
