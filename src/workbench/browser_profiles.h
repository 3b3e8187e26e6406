#pragma once
// The user's Chrome and Edge profiles, read from each browser's own catalogue ("Local State" in its
// user-data folder under the user's configuration folder), never written. The catalogue is read in
// full on every call: profiles come and go while the program runs, and the size limit bounds the work.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/result.h"
#include "platform/known_folders.h"

namespace dorv {

inline constexpr std::size_t kProfileCatalogueLimit = 8'000'000;  // bytes

// One profile of one browser: its directory name, display name and signed-in account (or "").
struct ProfileEntry {
  std::string id;
  std::string name;
  std::string email;
  bool operator==(const ProfileEntry&) const = default;
};

// A profile with its browser, "chrome" or "edge".
struct BrowserProfile {
  std::string browser;
  std::string id;
  std::string name;
  std::string email;
  bool operator==(const BrowserProfile&) const = default;
};

// The rule every profile directory name passes before it is listed or handed to a browser: 1 to 99
// bytes, not "." or "..", and only letters and digits of any script, spaces, "-" and "_". It keeps a
// name from reaching outside the browser's user-data folder or reading as a switch.
bool is_valid_profile_name(std::string_view name);

// The catalogue of "chrome" or "edge" under a configuration folder. Chrome is Google Chrome, or
// Chromium where only Chromium has a catalogue; none for any other browser name.
std::optional<std::filesystem::path> profile_catalogue_path(std::string_view browser,
                                                            const std::filesystem::path& config_folder);

// One catalogue entry (its directory name and its object) as a profile; none when the directory
// name fails the name rule.
std::optional<ProfileEntry> read_profile_names(const std::string& directory, const SortedJson& entry);

// The entries of `profile`.`info_cache`, in ascending byte order of their directory names; an empty
// list when the catalogue has none. The catalogue is parsed with sorted keys: an insertion-ordered
// object would make a catalogue of many keys quadratic to read.
std::vector<ProfileEntry> parse_browser_profiles(const SortedJson& catalogue);

// Chrome's profiles, guest and system profiles included, or the message that says why there are none.
Result<std::vector<ProfileEntry>> list_chrome_profiles(
    const std::optional<std::filesystem::path>& config_folder = user_config_folder());

// False for the guest and system profiles, which are not the user's own.
bool is_user_profile(const ProfileEntry& entry);

// The user's own profiles of "chrome" or "edge"; a missing or unusable catalogue (or any other
// browser name) gives none. Never fails.
std::vector<BrowserProfile> list_profiles_of_browser(
    std::string_view browser, const std::optional<std::filesystem::path>& config_folder = user_config_folder());

// Chrome's profiles, then Edge's.
std::vector<BrowserProfile> list_browser_profiles(
    const std::optional<std::filesystem::path>& config_folder = user_config_folder());

// The first profile whose account or (distinctive) display name the request contains, Chrome's
// before Edge's; plain containment of lower-cased texts, without word boundaries.
std::optional<BrowserProfile> find_profile_in_prompt(
    std::string_view request, const std::optional<std::filesystem::path>& config_folder = user_config_folder());

// The answers of the front-end's profile commands: [{id, name, email}] and [{browser, id, name, email}].
Result<Json> chrome_profiles_answer(const std::optional<std::filesystem::path>& config_folder = user_config_folder());
Json browser_profiles_answer(const std::optional<std::filesystem::path>& config_folder = user_config_folder());

}  // namespace dorv
