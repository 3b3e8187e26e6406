/*
 * Lists the Chrome and Edge profiles recorded in each browser's JSON catalogue, and finds the one
 * a request mentions. A call picks the catalogue path, reads the file under a byte limit, parses
 * it, and turns each entry with a valid directory name into a profile. Two paths share that work:
 * the Chrome listing reports why a catalogue could not be used, while the combined listing drops
 * guest and system profiles and treats any failure as no profiles. Nothing is cached between
 * calls, so the functions share no state beyond constants.
 */
#include "workbench/browser_profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>

#include "common/result.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxProfileNameBytes = 99;
constexpr std::size_t kMaxEmailBytes = 119;

// Alphabetic covers letters of any script along with many vowel signs. The three number categories
// add characters that are not alphabetic, such as "7" or "²".
bool is_letter_or_digit(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if (u_isUAlphabetic(c)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

// C0 and C1 controls with the space, and every other Unicode white space.
bool is_blank_or_control(char32_t code_point) {
  return code_point <= 32 || (code_point >= 127 && code_point <= 159) || is_unicode_white_space(code_point);
}

// The UTF-8 check has to come before the loop, which decodes one character at a time and advances
// by its byte length. Empty text is refused because it has no "@".
bool is_usable_email(std::string_view email) {
  if (email.find('@') == std::string_view::npos || email.size() > kMaxEmailBytes) return false;
  if (!is_valid_utf8(email)) return false;
  for (std::size_t at = 0; at < email.size();) {
    const DecodedCharacter c = decode_character(email, at);
    if (is_blank_or_control(c.code_point)) return false;
    at += c.length;
  }
  return true;
}

enum class CatalogueFailure { Unreadable, TooLarge, NotJson };

// The whole file, read no further than one byte past the limit. Only a regular file counts: a pipe
// or a device in its place would block the reader or never end.
Fallible<std::string, CatalogueFailure> read_catalogue_text(const fs::path& file) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before the file type
  // can be checked. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(CatalogueFailure::Unreadable);
  struct stat info {};
  // The type is checked on the open descriptor, so it describes the very file that is read below,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(CatalogueFailure::Unreadable);
  }
  std::string text;
  // The reported size is only a hint for the allocation, clamped to between 0 and the limit plus
  // one. The loop below decides how much is really read.
  text.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), kProfileCatalogueLimit + 1));
  char buffer[65536];
  while (text.size() <= kProfileCatalogueLimit) {
    // Never 0 inside the loop: with exactly 8,000,000 bytes held it is 1, so a read of 0 bytes can
    // only mean the end of the file. That one extra byte tells a file of exactly the limit, which
    // is accepted, from a longer one.
    const std::size_t wanted = std::min(sizeof buffer, kProfileCatalogueLimit + 1 - text.size());
    const ssize_t got = ::read(fd, buffer, wanted);
    // A signal interrupted the read before any data arrived; try again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::unexpected(CatalogueFailure::Unreadable);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (text.size() > kProfileCatalogueLimit) return std::unexpected(CatalogueFailure::TooLarge);
  return text;
}

Fallible<SortedJson, CatalogueFailure> read_catalogue(const fs::path& file) {
  auto text = TRY(read_catalogue_text(file));
  // With exceptions off, malformed text gives a discarded value instead of throwing, and the next
  // line turns that into NotJson.
  SortedJson parsed = SortedJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(CatalogueFailure::NotJson);
  return parsed;
}

// An error while looking, such as a folder that may not be searched, counts as absent.
bool exists_quietly(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

}  // namespace

bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxProfileNameBytes || name == "." || name == "..") return false;
  if (!is_valid_utf8(name)) return false;
  for (std::size_t at = 0; at < name.size();) {
    const DecodedCharacter c = decode_character(name, at);
    // Separators and dots fail here, so "Profile 1" passes while "a/b" and "a.b" do not.
    if (!(is_letter_or_digit(c.code_point) || c.code_point == U' ' || c.code_point == U'-' || c.code_point == U'_')) {
      return false;
    }
    at += c.length;
  }
  return true;
}

std::optional<fs::path> profile_catalogue_path(std::string_view browser, const fs::path& config_folder) {
  constexpr const char* kCatalogue = "Local State";
  if (browser == "edge") return config_folder / "microsoft-edge" / kCatalogue;
  if (browser != "chrome") return std::nullopt;
  const fs::path google_chrome = config_folder / "google-chrome" / kCatalogue;
  const fs::path chromium = config_folder / "chromium" / kCatalogue;
  // Chromium is chosen only when Google Chrome's catalogue is absent. With neither present the
  // Google Chrome path is returned, and reading it then fails as Unreadable.
  if (!exists_quietly(google_chrome) && exists_quietly(chromium)) return chromium;
  return google_chrome;
}

std::optional<ProfileEntry> read_profile_names(const std::string& directory, const SortedJson& entry) {
  if (!is_valid_profile_name(directory)) return std::nullopt;
  // The directory name stands in for the display name until the entry supplies a string. An entry
  // that is not an object still yields a profile, with no email.
  ProfileEntry profile{.id = directory, .name = directory, .email = {}};
  if (!entry.is_object()) return profile;
  if (auto name = entry.find("name"); name != entry.end() && name->is_string()) {
    profile.name = name->get<std::string>();
  }
  if (auto account = entry.find("user_name"); account != entry.end() && account->is_string()) {
    const std::string_view trimmed = trim_unicode(account->get_ref<const std::string&>());
    // An account that fails the check leaves the email empty; the profile itself is kept.
    if (is_usable_email(trimmed)) profile.email = std::string(trimmed);
  }
  return profile;
}

std::vector<ProfileEntry> parse_browser_profiles(const SortedJson& catalogue) {
  std::vector<ProfileEntry> profiles;
  if (!catalogue.is_object()) return profiles;
  const auto profile = catalogue.find("profile");
  if (profile == catalogue.end() || !profile->is_object()) return profiles;
  const auto cache = profile->find("info_cache");
  if (cache == profile->end() || !cache->is_object()) return profiles;
  // SortedJson keeps object keys in a std::map: its iteration is already byte order.
  for (const auto& [directory, entry] : cache->items()) {
    // An entry with a refused directory name is skipped without affecting the others.
    if (auto read = read_profile_names(directory, entry)) profiles.push_back(std::move(*read));
  }
  return profiles;
}

Result<std::vector<ProfileEntry>> list_chrome_profiles(const std::optional<fs::path>& config_folder) {
  if (!config_folder) return failure("Chrome profiles are available on Windows");
  // The dereference relies on "chrome" giving a path in every branch of profile_catalogue_path.
  const auto catalogue = read_catalogue(*profile_catalogue_path("chrome", *config_folder));
  if (!catalogue) {
    switch (catalogue.error()) {
      case CatalogueFailure::Unreadable:
        return failure("Chrome profile list unavailable. Open Chrome once or use desktop mode.");
      case CatalogueFailure::TooLarge: return failure("Chrome profile metadata too large");
      case CatalogueFailure::NotJson: return failure("Cannot read Chrome profile metadata");
    }
  }
  return parse_browser_profiles(*catalogue);
}

// "guest" counts anywhere in either the display name or the directory name, whereas "system
// profile" must be the whole display name.
bool is_user_profile(const ProfileEntry& entry) {
  const std::string name = unicode_lower(entry.name);
  const std::string id = unicode_lower(entry.id);
  if (name.find("guest") != std::string::npos || id.find("guest") != std::string::npos) return false;
  return name != "system profile";
}

std::vector<BrowserProfile> list_profiles_of_browser(std::string_view browser,
                                                     const std::optional<fs::path>& config_folder) {
  std::vector<BrowserProfile> profiles;
  if (!config_folder) return profiles;
  const auto file = profile_catalogue_path(browser, *config_folder);
  if (!file) return profiles;
  const auto catalogue = read_catalogue(*file);
  if (!catalogue) return profiles;
  for (ProfileEntry& entry : parse_browser_profiles(*catalogue)) {
    // This test must precede the moves below, which empty the entry's strings.
    if (!is_user_profile(entry)) continue;
    profiles.push_back({std::string(browser), std::move(entry.id), std::move(entry.name), std::move(entry.email)});
  }
  return profiles;
}

std::vector<BrowserProfile> list_browser_profiles(const std::optional<fs::path>& config_folder) {
  // Chrome's profiles have to stay in front: find_profile_in_prompt returns the first match in
  // this order.
  std::vector<BrowserProfile> profiles = list_profiles_of_browser("chrome", config_folder);
  std::vector<BrowserProfile> edge = list_profiles_of_browser("edge", config_folder);
  profiles.insert(profiles.end(), std::make_move_iterator(edge.begin()), std::make_move_iterator(edge.end()));
  return profiles;
}

std::optional<BrowserProfile> find_profile_in_prompt(std::string_view request,
                                                     const std::optional<fs::path>& config_folder) {
  // Names too generic to tell one profile from another.
  static constexpr std::string_view kGenericNames[] = {"dorv", "default", "person 1", "profile 1", "your chrome"};
  const std::string text = unicode_lower(request);
  for (BrowserProfile& profile : list_browser_profiles(config_folder)) {
    const std::string email = unicode_lower(trim_unicode(profile.email));
    // An empty email must be skipped, since an empty string is found in every text. The account is
    // tried before the name filters below, so a profile called "Default" can still be found by its
    // email.
    if (!email.empty() && text.find(email) != std::string::npos) return std::move(profile);
    const std::string name = unicode_lower(trim_unicode(profile.name));
    // Very short names would turn up inside ordinary words: "Al" is contained in "also".
    if (count_characters(name) < 3) continue;
    // Only a whole name is generic: "Person 1" is skipped, "Person 10" is not.
    if (std::find(std::begin(kGenericNames), std::end(kGenericNames), name) != std::end(kGenericNames)) continue;
    if (text.find(name) != std::string::npos) return std::move(profile);
  }
  return std::nullopt;
}

Result<Json> chrome_profiles_answer(const std::optional<fs::path>& config_folder) {
  // A failed listing returns its message from here, so an empty array means the catalogue was read
  // but held no valid entries.
  auto profiles = TRY(list_chrome_profiles(config_folder));
  Json answer = Json::array();
  for (const ProfileEntry& entry : profiles) {
    answer.push_back(Json{{"id", entry.id}, {"name", entry.name}, {"email", entry.email}});
  }
  return answer;
}

// Cannot report a failure: an unreadable catalogue just adds nothing to the array.
Json browser_profiles_answer(const std::optional<fs::path>& config_folder) {
  Json answer = Json::array();
  for (const BrowserProfile& profile : list_browser_profiles(config_folder)) {
    answer.push_back(
        Json{{"browser", profile.browser}, {"id", profile.id}, {"name", profile.name}, {"email", profile.email}});
  }
  return answer;
}

}  // namespace dorv
