/*
 * Reads a model's reply as JSON and rewrites it in place into one canonical form. The step is
 * first cut to its known members and given a summary. An object action is then repaired in stages:
 * its kind is found, coordinate pairs and link names are unfolded, numbers are rounded and the
 * kind's spelling is settled, after which that kind's fields are normalised and foreign members
 * dropped. Each stage relies on the names the earlier ones produced. A number or key name that
 * cannot be read stays as sent instead of being replaced by a guess.
 */
#include "agent/lenient_step.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>

#include "common/saturate.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "conversation/model_answer.h"

namespace dorv {

namespace {

using MemberList = Json::object_t::Container;

constexpr std::size_t kSummaryFromEvidenceCharacters = 500;

// Maps an accepted spelling to its canonical one. The key tables reuse it, so there `kind` holds a
// key name or a hotkey part, not an action kind.
struct Alias {
  std::string_view form;
  std::string_view kind;
};
// Compared after cleaning, so a form must be written in lower case with underscores; one with a
// space or hyphen would never match.
constexpr std::array<Alias, 15> kKindForms = {{
    {"url", "openurl"},
    {"goto", "openurl"},
    {"go_to", "openurl"},
    {"browse", "openurl"},
    {"open_url", "openurl"},
    {"navigate", "openurl"},
    {"open_website", "openurl"},
    {"mouse", "click"},
    {"left_click", "click"},
    {"mouse_click", "click"},
    {"input", "type"},
    {"type_text", "type"},
    {"keys", "hotkey"},
    {"shortcut", "hotkey"},
    {"key_combo", "hotkey"},
}};
// Forms that are a hotkey when the key holds a "+", else a single key.
constexpr std::array<std::string_view, 4> kKeyForms = {"key", "press", "keypress", "key_press"};

// Compared after spaces and underscores are removed, so forms here are lower case and unbroken:
// "Page_Down" is looked up as "pagedown".
constexpr std::array<Alias, 22> kKeyNames = {{
    {"up", "ArrowUp"},        {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},    {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},    {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},  {"arrowright", "ArrowRight"},
    {"tab", "Tab"},           {"esc", "Escape"},
    {"escape", "Escape"},     {"del", "Delete"},
    {"delete", "Delete"},     {"end", "End"},
    {"home", "Home"},         {"pgup", "PageUp"},
    {"pageup", "PageUp"},     {"pgdn", "PageDown"},
    {"pagedown", "PageDown"}, {"enter", "Enter"},
    {"return", "Enter"},      {"space", "Space"},
}};
constexpr std::array<Alias, 2> kMoreKeyNames = {{{"spacebar", "Space"}, {"backspace", "Backspace"}}};

// Applied in this order to an upper-case combination, wherever the form occurs in it, not only as
// a whole key.
constexpr std::array<Alias, 4> kHotkeyReplacements = {
    {{"CONTROL", "CTRL"}, {"RETURN", "ENTER"}, {"ARROWLEFT", "LEFT"}, {"LEFTARROW", "LEFT"}}};

// The members a kind may carry. `count` tells how many slots are filled; the rest are empty names
// and must stay out of the search, or a member with an empty name would be kept.
struct KindMembers {
  std::string_view kind;
  std::array<std::string_view, 3> members;
  std::size_t count;
};
constexpr std::array<KindMembers, 9> kKindMembers = {{
    {"savetext", {"kind", "name", "content"}, 3},
    {"openapp", {"kind", "app"}, 2},
    {"openurl", {"kind", "url"}, 2},
    {"hotkey", {"kind", "key"}, 2},
    {"wait", {"kind", "milliseconds"}, 2},
    {"click", {"kind", "x", "y"}, 3},
    {"type", {"kind", "text"}, 2},
    {"scroll", {"kind", "amount"}, 2},
    {"key", {"kind", "key"}, 2},
}};

constexpr std::array<std::string_view, 5> kStepMembers = {"status", "summary", "evidence", "action", "image_prompt"};

// Keeps only the members `keep` accepts, repeated names included, in their order.
template <class Predicate>
void retain_members(Json& object, Predicate keep) {
  // Works on the vector beneath the ordered object: its emplace_back appends without looking for
  // an equal name, which is how repeated members survive the rebuild.
  MemberList& members = object.get_ref<Json::object_t&>();
  MemberList kept;
  kept.reserve(members.size());
  for (auto& member : members) {
    if (keep(std::string_view(member.first))) kept.emplace_back(member.first, std::move(member.second));
  }
  members.clear();
  for (auto& member : kept) members.emplace_back(member.first, std::move(member.second));
}

// A string member trimmed, or nothing when it is absent, not a string or blank.
std::optional<std::string> trimmed_text(const Json& object, std::string_view name) {
  const Json* value = json_member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Moves the value of `from` to "kind".
void move_to_kind(Json& action, std::string_view from) {
  // Copied before the erase, because the pointer refers into `action`. The caller has already made
  // sure that `from` exists.
  Json value = *json_member(action, from);
  action.erase(std::string(from));
  action["kind"] = std::move(value);
}

// A decimal floating-point number: sign, digits, fraction, exponent ("1.5e3", "-250", ".5", "5.").
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "-" do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // The grammar is checked by hand because g_ascii_strtod alone would also take hexadecimal,
  // "inf", "nan" and a number followed by other text. It needs a terminated string, which a view
  // does not promise, and it ignores the locale's decimal separator.
  const std::string terminated(text);
  return g_ascii_strtod(terminated.c_str(), nullptr);  // infinite on overflow, 0 on underflow
}

// Reads a number or a numeric string as a 64-bit integer: "412.5" gives 413 and -2.5 gives -3.
// Text that is no number, and an infinite value such as "1e999", give nothing.
std::optional<std::int64_t> lenient_integer(const Json& value) {
  // Tested first because is_number_integer is also true for unsigned values; one above the signed
  // maximum is held at that maximum instead of wrapping negative.
  if (value.is_number_unsigned()) {
    return saturate_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  std::optional<double> number;
  if (value.is_number_float()) number = value.get<double>();
  if (value.is_string()) number = parse_decimal(trim_unicode(value.get_ref<const std::string&>()));
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // The nearest integer, halves away from zero, held at the limits of 64 bits.
  return saturating_round<std::int64_t>(*number);
}

// A wait is clamped at zero; coordinates and scroll amounts keep their sign for the step check.
enum class BelowZero { Kept, ClampedToZero };

// Leaves the member untouched when it is absent or unreadable. With ClampedToZero, -50 becomes 0;
// with Kept it stays -50.
void round_member(Json& action, std::string_view name, BelowZero below_zero) {
  auto found = action.find(name);
  if (found == action.end()) return;
  auto number = lenient_integer(*found);
  if (!number) return;
  *found = below_zero == BelowZero::ClampedToZero ? std::max<std::int64_t>(*number, 0) : *number;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string without(std::string text, std::string_view characters) {
  std::erase_if(text, [&](char c) { return characters.find(c) != std::string_view::npos; });
  return text;
}

// Gives the canonical kind: "Left-Click" becomes "left_click" and then "click". A kind that is
// missing or not a string gives an empty text, and an unknown one comes back in its cleaned
// spelling.
std::string cleaned_kind_form(const Json& action) {
  const Json* kind = json_member(action, "kind");
  std::string form =
      kind && kind->is_string() ? ascii_lowercase(trim_unicode(kind->get_ref<const std::string&>())) : "";
  std::replace(form.begin(), form.end(), ' ', '_');
  std::replace(form.begin(), form.end(), '-', '_');
  for (const Alias& alias : kKindForms) {
    if (alias.form == form) return std::string(alias.kind);
  }
  if (std::find(kKeyForms.begin(), kKeyForms.end(), form) != kKeyForms.end()) {
    const Json* key = json_member(action, "key");
    // The key itself settles the ambiguous forms: "press" with "Ctrl+C" is a hotkey, "press" with
    // "Enter" a single key.
    const bool combination =
        key && key->is_string() && key->get_ref<const std::string&>().find('+') != std::string::npos;
    return combination ? "hotkey" : "key";
  }
  if (form == "open_app") return "openapp";
  return form;
}

std::optional<std::string_view> canonical_key_name(std::string_view cleaned) {
  for (const auto& table : {std::span<const Alias>(kKeyNames), std::span<const Alias>(kMoreKeyNames)}) {
    for (const Alias& alias : table) {
      if (alias.form == cleaned) return alias.kind;
    }
  }
  return std::nullopt;
}

// Rewrites the string member `name` with `rewrite`, when it is a string.
template <class Rewrite>
void rewrite_text(Json& action, std::string_view name, Rewrite rewrite) {
  auto found = action.find(name);
  if (found == action.end() || !found->is_string()) return;
  // The view refers to the member's own text, so the rewrite hands back a separate string and the
  // member is assigned only afterwards. Nothing returned means no change.
  std::optional<std::string> rewritten = rewrite(std::string_view(found->get_ref<const std::string&>()));
  if (rewritten) *found = std::move(*rewritten);
}

void normalise_fields(Json& action, std::string_view kind) {
  if (kind == "openurl") {
    rewrite_text(action, "url", [](std::string_view url) -> std::optional<std::string> {
      const std::string_view trimmed = trim_unicode(url);
      if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
      return "https://" + std::string(trimmed);
    });
  } else if (kind == "openapp") {
    rewrite_text(action, "app",
                 [](std::string_view app) -> std::optional<std::string> { return ascii_lowercase(trim_unicode(app)); });
  } else if (kind == "hotkey") {
    rewrite_text(action, "key", [](std::string_view key) -> std::optional<std::string> {
      // "Control + Left Arrow" becomes "CONTROL+LEFTARROW" here and "CTRL+LEFT" after the
      // replacements.
      std::string combination = without(ascii_uppercase(trim_unicode(key)), " ");
      for (const Alias& replacement : kHotkeyReplacements) {
        combination = replace_all(std::move(combination), replacement.form, replacement.kind);
      }
      return combination;
    });
  } else if (kind == "key") {
    rewrite_text(action, "key", [](std::string_view key) -> std::optional<std::string> {
      // The result views the constant tables, not the temporary cleaned text, so it is still valid
      // on the next lines.
      auto canonical = canonical_key_name(without(ascii_lowercase(trim_unicode(key)), " _"));
      if (!canonical) return std::nullopt;  // left exactly as sent
      return std::string(*canonical);
    });
  }
}

void clean_action(Json& action) {
  // An existing "kind" wins, then "type", then "action". The losers are dropped at the end, when
  // the members are filtered.
  if (!json_member(action, "kind")) {
    if (json_member(action, "type")) {
      move_to_kind(action, "type");
    } else if (json_member(action, "action")) {
      move_to_kind(action, "action");
    }
  }

  // The first of these names that is present ends the search, even if its value is not a pair. An
  // x or y sent on its own takes precedence over the pair.
  for (std::string_view name : {"coordinate", "coordinates", "point"}) {
    const Json* pair = json_member(action, name);
    if (!pair) continue;
    if (pair->is_array() && pair->size() == 2) {
      // Copied before the inserts, since adding a member may move the object's storage and leave
      // `pair` dangling.
      const Json x = (*pair)[0];
      const Json y = (*pair)[1];
      if (!json_member(action, "x")) action["x"] = x;
      if (!json_member(action, "y")) action["y"] = y;
    }
    break;
  }

  if (!json_member(action, "url")) {
    for (std::string_view name : {"href", "link"}) {
      if (const Json* address = json_member(action, name)) {
        const Json copy = *address;
        action["url"] = copy;
        break;
      }
    }
  }

  // Runs after the pair is unfolded so that its values are rounded too: [412.5, "300"] ends as x
  // 413 and y 300.
  for (std::string_view name : {"x", "y", "amount"}) round_member(action, name, BelowZero::Kept);
  round_member(action, "milliseconds", BelowZero::ClampedToZero);

  const std::string kind = cleaned_kind_form(action);
  // Written even when empty, so that "kind" is a string from here on.
  action["kind"] = kind;
  normalise_fields(action, kind);

  auto listed = std::find_if(kKindMembers.begin(), kKindMembers.end(),
                             [&](const KindMembers& entry) { return entry.kind == kind; });
  // Filtering comes last because the aliases are read above. An unlisted kind keeps nothing but
  // "kind", while a click loses, for example, its "coordinate".
  retain_members(action, [&](std::string_view name) {
    if (listed == kKindMembers.end()) return name == "kind";
    const auto end = listed->members.begin() + listed->count;
    return std::find(listed->members.begin(), end, name) != end;
  });
}

}  // namespace

Result<Json> parse_desktop_action(std::string_view reply) {
  Json step = TRY(parse_model_answer(reply));
  if (!step.is_object()) return failure(kInvalidDesktopStep);

  retain_members(step, [](std::string_view name) {
    return std::find(kStepMembers.begin(), kStepMembers.end(), name) != kStepMembers.end();
  });

  // A missing, blank or non-string summary is replaced by the start of the evidence, or by a fixed
  // text when there is none; a usable one keeps its exact spelling.
  if (!trimmed_text(step, "summary")) {
    const std::optional<std::string> evidence = trimmed_text(step, "evidence");
    step["summary"] = evidence ? std::string(first_characters(*evidence, kSummaryFromEvidenceCharacters)) : "Next step";
  }

  auto action = step.find("action");
  // An action that is absent or not an object passes through as it is; none is made up here.
  if (action != step.end() && action->is_object()) clean_action(*action);
  return step;
}

}  // namespace dorv
