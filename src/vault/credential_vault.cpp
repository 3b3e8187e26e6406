#include "vault/credential_vault.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace dorv {
namespace {

// The code point of the valid UTF-8 sequence at `at`, moving `at` past it; nothing when the bytes
// there are not one (a stray continuation byte, a truncated or overlong sequence, an encoded
// surrogate, a value past U+10FFFF).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || text.size() - at < length) return std::nullopt;
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < smallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return code_point;
}

void append_unit(SecretString& blob, char16_t unit) {
  blob.push_back(static_cast<char>(unit & 0xFF));
  blob.push_back(static_cast<char>(unit >> 8));
}

// Bytes go straight into the secret's own buffer: no other buffer ever holds the converted text.
void append_utf8(SecretString& text, char32_t code_point) {
  if (code_point < 0x80) {
    text.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr std::string_view ellipsis = "\u2026";

}  // namespace

Result<SecretString> encode_credential_secret(std::string_view text) {
  // Count first, so the blob is allocated once at its final size and an over-long text is refused
  // before any copy of it exists.
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto code_point = next_code_point(text, at);
    if (!code_point) return failure("The secret is not valid UTF-8");
    units += *code_point >= 0x10000 ? 2 : 1;
  }
  if (units > credential_unit_limit) return failure("The secret is too long for the credential store");

  SecretString blob;
  blob.reserve(units * 2);
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = *next_code_point(text, at);
    if (code_point < 0x10000) {
      append_unit(blob, static_cast<char16_t>(code_point));
    } else {
      char32_t offset = code_point - 0x10000;
      append_unit(blob, static_cast<char16_t>(0xD800 | (offset >> 10)));
      append_unit(blob, static_cast<char16_t>(0xDC00 | (offset & 0x3FF)));
    }
  }
  return blob;
}

Result<SecretString> decode_credential_secret(std::string_view blob) {
  if (blob.size() % 2 != 0) return failure("The stored secret has an odd length");
  auto unit_at = [&](std::size_t index) {
    return static_cast<char16_t>(static_cast<unsigned char>(blob[2 * index]) |
                                 (static_cast<unsigned char>(blob[2 * index + 1]) << 8));
  };
  std::size_t units = blob.size() / 2;
  SecretString text;
  text.reserve(units * 3);  // the most UTF-8 bytes one code unit can need
  for (std::size_t index = 0; index < units; ++index) {
    char16_t unit = unit_at(index);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return failure("The stored secret is not valid UTF-16");
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(text, unit);
      continue;
    }
    char16_t low = index + 1 < units ? unit_at(index + 1) : 0;
    if (low < 0xDC00 || low > 0xDFFF) return failure("The stored secret is not valid UTF-16");
    append_utf8(text, 0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)));
    ++index;
  }
  return text;
}

CredentialResult<void> write_secret(CredentialStore& store, std::string_view service, std::string_view entry,
                                    std::string_view secret) {
  auto blob = encode_credential_secret(secret);
  if (!blob) return std::unexpected(CredentialFault::Failed);
  return store.write(entry, service, blob->view());
}

CredentialResult<SecretString> read_secret(CredentialStore& store, std::string_view service,
                                           std::string_view entry) {
  auto blob = store.read(entry, service);
  if (!blob) return std::unexpected(blob.error());
  auto text = decode_credential_secret(blob->view());
  if (!text) return std::unexpected(CredentialFault::Failed);
  return std::move(*text);
}

std::string key_fingerprint(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

std::string masked_key(std::string_view key) {
  std::vector<std::size_t> starts;  // the byte offset of each character
  for (std::size_t at = 0; at < key.size();) {
    starts.push_back(at);
    if (!next_code_point(key, at)) return std::string(ellipsis);
  }
  if (starts.size() <= 8) return std::string(ellipsis);
  std::string masked(key.substr(0, starts[4]));
  masked.append(ellipsis).append(key.substr(starts[starts.size() - 4]));
  return masked;
}

Result<SecretString> read_connection_key(CredentialStore& store, std::string_view connection_id) {
  auto key = read_secret(store, credential_service::companion, connection_id);
  if (key) return std::move(*key);
  if (key.error() == CredentialFault::Unavailable) return failure("Credential vault unavailable");
  return failure("Key unavailable. Reconnect this account.");
}

Status store_connection_key(CredentialStore& store, std::string_view connection_id, std::string_view key) {
  auto written = write_secret(store, credential_service::companion, connection_id, key);
  if (written) return {};
  if (written.error() == CredentialFault::Unavailable) return failure("OS credential vault unavailable");
  return failure("Cannot securely save key. No plaintext fallback is used.");
}

Status remove_connection_key(CredentialStore& store, std::string_view connection_id) {
  auto erased = store.erase(connection_id, credential_service::companion);
  if (erased || erased.error() == CredentialFault::NotFound) return {};
  if (erased.error() == CredentialFault::Unavailable) return failure("Vault unavailable");
  return failure("Cannot remove the stored key.");
}

}  // namespace dorv
