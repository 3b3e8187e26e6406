/*
 * Decides whether the values of an action lie within fixed limits. is_action_allowed visits the
 * variant and applies a list, a numeric range or a validator, depending on the kind. For Savetext
 * it goes through validate_text_file_name, which can also be called alone and then gives a message
 * to show. wants_save_to_downloads is a separate test on free text. Nothing here carries out an
 * action or keeps state between calls.
 */
#include "agent/allow_list.h"

#include <algorithm>
#include <array>

#include "common/https_url.h"
#include "common/text.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

using namespace actions;

constexpr std::array<std::string_view, 4> kApps = {"chrome", "notepad", "explorer", "calculator"};
constexpr std::array<std::string_view, 12> kHotkeys = {"F5",       "WIN",        "CTRL+A",      "CTRL+S",
                                                       "CTRL+L",   "CTRL+T",     "CTRL+F",      "CTRL+Z",
                                                       "ALT+LEFT", "CTRL+ENTER", "SHIFT+ENTER", "CTRL+SHIFT+S"};
constexpr std::array<std::string_view, 14> kKeys = {"Tab",       "End",       "Home",      "Enter",     "Space",
                                                    "Escape",    "Delete",    "PageUp",    "ArrowUp",   "PageDown",
                                                    "Backspace", "ArrowDown", "ArrowLeft", "ArrowRight"};

constexpr std::uint64_t kMinWaitMilliseconds = 100;
constexpr std::uint64_t kMaxWaitMilliseconds = 3'000;
constexpr std::size_t kMaxTypedCharacters = 2'000;
constexpr std::int32_t kMaxScrollNotches = 10;

constexpr std::size_t kMaxTextFileNameBytes = 160;
constexpr std::size_t kMaxTextFileBytes = 200'000;
constexpr std::string_view kForbiddenNameCharacters = "<>:\"/\\|?*";
constexpr std::string_view kBadTextFile =
    "Use a plain .txt filename and text under 200 KB; paths and reserved names are not allowed.";

// Spelled with FARSI YEH (U+06CC): a text that uses ARABIC LETTER YEH does not match.
constexpr std::array<std::string_view, 3> kSaveWords = {"save", "\u0630\u062E\u06CC\u0631\u0647", "\u0633\u06CC\u0648"};
constexpr std::array<std::string_view, 2> kDownloadWords = {"download", "\u062F\u0627\u0646\u0644\u0648\u062F"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  // An exact comparison, with no case folding: "chrome" passes, "Chrome" does not.
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Expects the stem already in upper case. COM1 to COM9 and LPT1 to LPT9 match; COM0 and the
// five-character COM10 do not.
bool is_reserved_device_name(std::string_view stem) {
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Characters that change how a name reads without showing themselves: bidirectional embeddings,
// overrides, isolates and marks, and zero-width characters. "rtl\u202Etxt.exe.txt" would show as
// a name ending in ".exe"; a zero-width space makes two names that look alike.
bool is_invisible_format_character(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C ||
         (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const DecodedCharacter c = decode_character(name, i);
    // Works on decoded characters, because the controls from 128 to 159 take two bytes in UTF-8
    // and a byte test would confuse them with parts of other letters.
    if (c.code_point < 32 || (c.code_point >= 127 && c.code_point <= 159)) return true;
    if (is_invisible_format_character(c.code_point)) return true;
    // The range test must come before the cast: U+013C cut down to one byte would be 0x3C, which
    // is "<".
    if (c.code_point < 128 &&
        kForbiddenNameCharacters.find(static_cast<char>(c.code_point)) != std::string_view::npos) {
      return true;
    }
    i += c.length;
  }
  return false;
}

}  // namespace

// Width and height bound clicks only, and exclusively: a width of 1920 allows x from 0 to 1919. A
// zero or negative size allows no click at all.
bool is_action_allowed(const Action& action, std::int32_t width, std::int32_t height) {
  return std::visit(
      [&](const auto& variant) -> bool {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Savetext>) {
          return validate_text_file_name(variant.name, variant.content).has_value();
        } else if constexpr (std::is_same_v<V, Openapp>) {
          return is_one_of(variant.app, kApps);
        } else if constexpr (std::is_same_v<V, Openurl>) {
          return validate_https_url(variant.url).has_value();
        } else if constexpr (std::is_same_v<V, Hotkey>) {
          return is_one_of(variant.key, kHotkeys);
        } else if constexpr (std::is_same_v<V, Wait>) {
          return variant.milliseconds >= kMinWaitMilliseconds && variant.milliseconds <= kMaxWaitMilliseconds;
        } else if constexpr (std::is_same_v<V, Project>) {
          return validate_project(variant.name, variant.files).has_value();
        } else if constexpr (std::is_same_v<V, Click>) {
          return variant.x >= 0 && variant.x < width && variant.y >= 0 && variant.y < height;
        } else if constexpr (std::is_same_v<V, Type>) {
          // Counts characters, not bytes, so 2,000 letters of a non-Latin script still pass
          // although they take more bytes.
          return !variant.text.empty() && count_characters(variant.text) <= kMaxTypedCharacters;
        } else if constexpr (std::is_same_v<V, Scroll>) {
          // Both directions share one limit, and 0 is allowed.
          return variant.amount >= -kMaxScrollNotches && variant.amount <= kMaxScrollNotches;
        } else {
          // A new variant without a branch of its own stops the build here instead of being
          // checked as a key.
          static_assert(std::is_same_v<V, Key>);
          return is_one_of(variant.key, kKeys);
        }
      },
      action);
}

Status validate_text_file_name(std::string_view name, std::string_view content) {
  // The name limit is in bytes. The ending is compared in lower case, so "A.TXT" passes, while
  // ".txt" alone fails on its leading dot. The device test takes the part before the first dot,
  // since Windows reserves those names whatever follows: "con.notes.txt" gives "CON" and is
  // refused.
  const bool acceptable = !name.empty() && name.size() <= kMaxTextFileNameBytes && !name.starts_with('.') &&
                          !has_forbidden_character(name) && unicode_lower(name).ends_with(".txt") &&
                          !is_reserved_device_name(unicode_upper(name.substr(0, name.find('.')))) &&
                          content.size() <= kMaxTextFileBytes && content.find('\0') == std::string_view::npos;
  if (!acceptable) return failure(kBadTextFile);
  return {};
}

bool wants_save_to_downloads(std::string_view text) {
  const std::string lowered = unicode_lower(text);
  // A word from each list is needed: "save it" alone is not enough. The words are kept in lower
  // case, hence the lowering above.
  return contains_any(lowered, kSaveWords) && contains_any(lowered, kDownloadWords);
}

}  // namespace dorv
