/*
 * Pairs this desktop with an account in two steps. The start call obtains a short and a long code,
 * tries to run a local listener for the short one and opens the activation address in the browser.
 * The poll call trades the long code for a token, stores it and answers with the account's name at
 * most. The caller links the two by taking the long code from the start answer and passing it to
 * the poll.
 */
#include "account/pairing.h"

#include <algorithm>
#include <string>

#include "account/account_vault_entry.h"
#include "account/pairing_server.h"
#include "common/secret_string.h"
#include "common/text.h"

namespace dorv {
namespace {

constexpr std::size_t kUserCodeLength = 8;
constexpr std::size_t kDeviceCodeLength = 64;

// The pointer refers into `value`, so it is good only while that value lives unchanged.
const std::string* string_member(const Json& value, std::string_view name) {
  const Json* member = json_member(value, name);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// The listener's port, or 0 when none could be started; a pairing goes on without it.
std::uint16_t start_listener(const AccountContext& context, const std::string& user_code) {
  auto listener = LoopbackListener::bind();
  if (!listener) return 0;
  // Read now, because the listener is moved into the inputs below.
  const std::uint16_t port = listener->port();
  // fetch_add returns the old count: with 4 stored, this pairing gets 5. Being atomic, it gives
  // two starts at once different numbers.
  const std::uint64_t generation = PAIRING_GENERATION.fetch_add(1) + 1;
  PairingServerInputs inputs{.user_code = user_code,
                             .allowed_origin = std::string(context.base_url),
                             .listener = std::move(*listener),
                             .generation = generation};
  return start_pairing_thread(std::move(inputs)) == ThreadStart::Started ? port : 0;
}

// The poll answer the page may see: the account's name at most, never the token.
Json paired_answer(const Json& answer) {
  const Json* name = json_member(json_member(answer, "user"), "name");
  if (!name || !name->is_string()) return Json::object();
  return Json{{"user", {{"name", *name}}}};
}

}  // namespace

bool is_hex_code(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return is_ascii_hex_digit(static_cast<unsigned char>(c)); });
}

Result<Json> account_start(const AccountContext& context, const BrowserOpener& open_browser) {
  const Json body = Json::object();
  Json answer = TRY(account_request(context, "/api/desktop/start", &body, TokenUse::Without));
  const std::string* user_code = string_member(answer, "userCode");
  if (!user_code || !is_hex_code(*user_code, kUserCodeLength)) return failure("Invalid pairing code");
  // Every poll of a malformed device code is refused before it is sent, so a start that hands one
  // out would leave the page waiting for nothing.
  const std::string* device_code = string_member(answer, "deviceCode");
  if (!device_code || !is_hex_code(*device_code, kDeviceCodeLength)) return failure("Invalid pairing code");

  // The user code has passed the hex check by now, so it can go into the query without escaping.
  std::string address = std::string(context.base_url) + "/activate/?code=" + *user_code;
  if (const std::uint16_t port = start_listener(context, *user_code)) address += "&port=" + std::to_string(port);
  TRY(open_browser(address));
  return answer;
}

Result<Json> account_poll(const AccountContext& context, std::string_view device_code) {
  if (!is_hex_code(device_code, kDeviceCodeLength)) return failure("Invalid pairing request");
  const Json body{{"deviceCode", device_code}};
  Json answer = TRY(account_request(context, "/api/desktop/poll", &body, TokenUse::Without));
  // On an object, [] adds a null for a missing member, so an absent token, a token that is not a
  // string and an answer that is not an object all read as pending.
  Json* token = answer.is_object() ? &answer["token"] : nullptr;
  if (!token || !token->is_string()) return Json{{"pending", true}};

  SecretString secret = SecretString::take(token->get_ref<std::string&>());
  const AccountVaultEntry entry = TRY(account_vault_entry(context.credentials));
  if (!entry.store(secret.view())) return failure("Cannot save account credential");
  return paired_answer(answer);
}

}  // namespace dorv
