#include "social/x_publish.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/unicode_text.h"
#include "common/web_addresses.h"

namespace dorv {
namespace {

constexpr std::string_view kNoReceipt = "No publication receipt returned. Check X before retrying.";

// A post id: one digit at least (an empty id would be reported as a post at an address that leads
// nowhere), digits only.
bool is_post_id(const Json* id) {
  if (!id || !id->is_string()) return false;
  const auto& text = id->get_ref<const std::string&>();
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::string> publish_x(const PublishGuards& guards, const OAuthContext& context, std::string_view text,
                              std::string_view account, Review review) {
  if (review != Review::Reviewed || is_blank(text) || text.size() > kXPostByteLimit) {
    return failure("Review a nonempty post before publishing");
  }
  auto permit = guards.task_gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  const std::uint64_t generation = guards.task_generation.load();

  Credentials record = TRY(refresh_oauth_token(context, "x"));
  if (record.account != account) return failure("The connected account changed. Review the destination again.");
  // The last check before the post leaves: a stop after this point no longer cancels it.
  if (guards.task_generation.load() != generation) return failure("Publication cancelled before sending");

  auto client = TRY(oauth_client(context.http_settings));
  HttpRequest request(HttpMethod::Post, fmt::format("{}/2/tweets", config::kXApiBase));
  add_bearer_token(request, record.access_token.view());
  request.set_json_body(Json{{"text", text}});
  const Json answer = TRY(send_oauth_request(*client, request));

  const Json* id = json_member(json_member(answer, "data"), "id");
  if (!is_post_id(id)) return failure(kNoReceipt);
  const auto& post = id->get_ref<const std::string&>();
  return fmt::format("Published to @{}: {}/{}/status/{}", record.account, config::kXWebsite, record.account, post);
}

}  // namespace dorv
