#pragma once
// The outside web addresses the program opens or talks to. Each is a setting: the paths and query
// keys that callers append are fixed, the hosts are ours to choose.
#include <array>
#include <string_view>

namespace dorv::config {

// The account service: its API paths, the pairing page and the update download page.
inline constexpr std::string_view kAccountServiceWebsite = "https://account.dorv.app";

struct SocialWebsite {
  std::string_view provider;
  std::string_view address;
};

// The social websites a user can open to sign in by hand, in the order of the front-end's list.
inline constexpr std::array<SocialWebsite, 7> kSocialWebsites = {{
    {"x", "https://x.com/home"},
    {"bale", "https://web.bale.ai/"},
    {"telegram", "https://web.telegram.org/"},
    {"instagram", "https://www.instagram.com/"},
    {"facebook", "https://www.facebook.com/"},
    {"youtube", "https://www.youtube.com/"},
    {"tiktok", "https://www.tiktok.com/"},
}};

// The Bot API base address of each service: https origins without a trailing slash, to which
// "/bot", the token, "/" and the method name are appended.
inline constexpr std::string_view kTelegramBotApiBase = "https://api.telegram.org";
inline constexpr std::string_view kBaleBotApiBase = "https://tapi.bale.ai";

// The OAuth accounts' services: https origins without a trailing slash, to which the fixed API paths
// are appended. The X API serves token refresh, identity and posts.
inline constexpr std::string_view kXApiBase = "https://api.x.com";
inline constexpr std::string_view kGoogleOAuthBase = "https://oauth2.googleapis.com";
inline constexpr std::string_view kYouTubeDataApiBase = "https://www.googleapis.com";
// The X website (the one opened for "x" above): a published post's address is this, "/", the
// account, "/status/" and the post's id.
inline constexpr std::string_view kXWebsite = "https://x.com";

// The official guides for making a bot.
inline constexpr std::string_view kTelegramBotGuide = "https://t.me/BotFather";
inline constexpr std::string_view kBaleBotGuide = "https://docs.bale.ai/";

}  // namespace dorv::config
