/*
 * Makes page tokens from random UUIDs and strips them from messages, answering a view into the
 * message's own memory.
 */
#include "shell/webkit/page_token.h"

#include <openssl/crypto.h>

#include "common/uuid.h"

namespace dorv::shell {

std::string new_page_token() { return random_uuid_v4(); }

std::optional<std::string_view> strip_page_token(std::string_view message, std::string_view token) {
  // An empty token would match every message, and the comparison reads token.size() bytes of both.
  if (token.empty() || message.size() < token.size()) return std::nullopt;
  if (CRYPTO_memcmp(message.data(), token.data(), token.size()) != 0) return std::nullopt;
  return message.substr(token.size());
}

}  // namespace dorv::shell
