#include "app/service_commands.h"

#include <algorithm>

#include "app/runtime.h"
#include "common/https_url.h"
#include "common/web_addresses.h"
#include "config/identity.h"
#include "platform/credential_store.h"
#include "workbench/browser_profiles.h"
#include "workbench/default_browser.h"
#include "workbench/tool_paths.h"
#include "workbench/tool_runner.h"

namespace dorv {

Result<Json> open_setup_link_command(CommandCall& call) {
  const std::string& topic = call.string("topic");
  std::string_view guide;
  if (topic == "telegram") {
    guide = config::kTelegramBotGuide;
  } else if (topic == "bale") {
    guide = config::kBaleBotGuide;
  } else {
    return failure("Unknown guide");
  }
  // The desktop's default handler takes the address to the user's browser, as the file manager
  // would; there is no system folder to find first. The guide passes the link rule like every
  // other address the program opens.
  TRY(open_checked_link(guide, default_handler_of(call.app()),
                        "Could not open browser; use the address shown in the guide"));
  return Json(nullptr);
}

Result<Json> open_social_website_command(CommandCall& call) {
  const std::string& provider = call.string("provider");
  const std::string& profile = call.string("profile");
  const auto site = std::ranges::find(config::kSocialWebsites, provider, &config::SocialWebsite::provider);
  if (site == config::kSocialWebsites.end()) return failure("This website is not supported.");
  TRY(validate_https_url(site->address));
  if (profile.empty()) {
    TRY(open_in_default_browser(site->address, default_handler_of(call.app())));
  } else {
    if (!is_valid_profile_name(profile)) return failure("Choose a valid Chrome profile.");
    auto chrome = TRY(resolve_tool_path("chrome"));
    if (!launch_detached({chrome, {"--profile-directory=" + profile, std::string(site->address)}, std::nullopt})) {
      return failure("Chrome could not open. Try your default browser or choose another profile.");
    }
  }
  return Json(
      "Website opened in your browser. Sign in there if needed. This does not create a direct account "
      "connection to Dorv.");
}

Result<Json> social_signin_ready_command(CommandCall&) { return Json::array(); }

Result<Json> account_disconnect_command(CommandCall& call) {
  auto runtime = call.app().try_state<Runtime>();
  if (!runtime || !runtime->credentials) return failure("Account storage unavailable");
  // A token that is already gone is already signed out; only a store that cannot be reached is a
  // failure.
  auto erased = runtime->credentials->erase("device", credential_service::kAccount);
  if (!erased && erased.error() == CredentialFault::Unavailable) return failure("Account storage unavailable");
  return Json(nullptr);
}

Result<Json> app_open_update_command(CommandCall& call) {
  const std::string address =
      std::string(config::kAccountServiceWebsite) + "/download/?from=" + std::string(config::kVersionText);
  TRY(open_in_default_browser(address, default_handler_of(call.app())));
  return Json(nullptr);
}

}  // namespace dorv
