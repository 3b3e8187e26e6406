/*
 * Fetches a small JSON document with one GET and compares the version in it with the running one.
 * app_release sends the request and sorts the outcome into an answer or a failure; parse_version
 * splits both texts and reads each piece through version_piece. The pieces compare as numbers,
 * major first, so 1.10.0 is newer than 1.9.0.
 */
#include "account/release_check.h"

#include <charconv>
#include <string>

#include "account/account_client.h"
#include "common/text.h"

namespace dorv {
namespace {

// The release document is a few bytes; anything this large is not one.
constexpr std::size_t kReleaseResponseLimit = 1024 * 1024;

// "+7" and "007" both give 7; "", "+" and "++7" give nothing. The largest value is 4294967295: one
// more makes from_chars report an overflow.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

Json release_answer(bool update, std::string_view version) { return Json{{"update", update}, {"version", version}}; }

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::uint32_t pieces[3] = {};
  for (std::size_t index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.');
    const bool last = index == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = version_piece(text.substr(0, dot));
    if (!value) return std::nullopt;
    pieces[index] = *value;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return VersionTriple{pieces[0], pieces[1], pieces[2]};
}

Result<Json> app_release(const ReleaseCheckContext& context) {
  auto client = HttpClient::create(one_call_client_options(context.http_settings, kReleaseCheckTimeout));
  if (!client) return failure(kReleaseCheckFailed);

  HttpRequest request(HttpMethod::Get, std::string(context.base_url).append("/api/release"));
  request.set_body_limit(kReleaseResponseLimit);
  const HttpOutcome outcome = (*client)->send(request);
  if (!outcome) {
    // A refusal whose body then broke off was never going to be read.
    const HttpFailure& fault = outcome.error();
    if (fault.stage == HttpFailureStage::BodyIncomplete && !is_success(fault.status)) {
      return release_answer(false, context.running_version);
    }
    return failure(kReleaseCheckFailed);
  }
  // The status is judged before the body, so an error page that is too large or not JSON still
  // means no update.
  if (!is_success(outcome->status)) return release_answer(false, context.running_version);
  if (outcome->body_over_limit) return failure(kReleaseCheckFailed);
  const std::optional<Json> document = outcome->body_json();
  if (!document) return failure(kReleaseCheckFailed);

  const Json* published = json_member(*document, "version");
  // The view points into the document, which must live until the answer is built. A missing or
  // non-string version falls back to the running one, which never compares as newer.
  const std::string_view version = published && published->is_string()
                                       ? std::string_view(published->get_ref<const std::string&>())
                                       : context.running_version;
  const auto newer = parse_version(version);
  const auto running = parse_version(context.running_version);
  // A published text that does not parse is still handed back, with update false.
  return release_answer(newer && running && *newer > *running, version);
}

}  // namespace dorv
