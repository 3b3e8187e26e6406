/*
 * Keeps the last look the page reported and writes it into the page's HTML when that is served, so
 * the first view already has the right theme, mood and motion. At start, `apply_first_look` loads
 * the kept look into a shared `FirstLookKeeper`, installs a page filter that edits the HTML and
 * colours the main window's backdrop. Later, `remember_look_command` updates the same keeper and
 * hands the file write to the blocking pool. A look from the file and one from the page pass the
 * same check, `first_look_from`. The HTML is edited in place by offsets, so a tag found before an
 * earlier edit must be adjusted or found again.
 */
#include "app/first_look.h"

#include <array>
#include <cctype>

#include "app/async_runtime.h"
#include "app/command_table.h"
#include "common/utf8.h"
#include "platform/posix_file.h"

namespace dorv {
namespace {

// The default theme's panel colour (its `--base`), shown while nothing is kept.
constexpr std::string_view kDefaultBackground = "#101815";
// The panel's and the dock's lower corners; outside them the window stays see-through.
constexpr double kLowerCornerRadius = 24;
constexpr std::size_t kMaxNameLength = 32;
// Counted in bytes, not characters: a caption of two-byte letters such as "é" reaches the limit
// after 100 of them.
constexpr std::size_t kMaxCaptionLength = 200;

// Lower-case letters and hyphens only, so "dark-blue" passes while "Dark" and "dark2" do not. An
// accepted name holds nothing that HTML would need escaped.
bool is_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength) return false;
  for (const char c : text) {
    if (!(c >= 'a' && c <= 'z') && c != '-') return false;
  }
  return true;
}

bool is_colour(std::string_view text) {
  // The length is tested first, so `text[0]` exists. `first_look_backdrop` relies on the exact
  // shape when it cuts out three pairs of hex digits.
  if (text.size() != 7 || text[0] != '#') return false;
  for (const char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The pointer leads into `value` and is good only as long as that is. Null stands for both a
// missing member and one of another type.
const std::string* string_member(const Json& value, std::string_view name) {
  const Json* member = json_member(value, name);
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// Serves attribute values and heading text alike. Escaping '>' also matters to `tag_at`, which
// takes the first one as the tag's end: a written value cannot cut its tag short.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

// The markup is the build's own rendering of the first view, so a plain search finds its tags.
struct Tag {
  std::size_t start = std::string::npos;  // at '<'
  std::size_t end = std::string::npos;    // at '>'
  bool found() const { return start != std::string::npos && end != std::string::npos; }
};

Tag tag_at(const std::string& html, std::size_t start) {
  // A failed search can be passed straight in: npos gives a tag that is not found.
  if (start == std::string::npos) return {};
  return {start, html.find('>', start)};
}

// The tag of the element that holds `marker` among its attributes, searched from `from`.
Tag tag_with(const std::string& html, std::string_view marker, std::size_t from = 0) {
  const std::size_t at = html.find(marker, from);
  if (at == std::string::npos) return {};
  return tag_at(html, html.rfind('<', at));
}

// The value span of attribute `name` in the tag, or npos.
std::pair<std::size_t, std::size_t> attribute_value(const std::string& html, const Tag& tag, std::string_view name) {
  // The leading space keeps a name from matching the tail of a longer one, as "theme" would in
  // "data-theme".
  const std::string needle = " " + std::string(name) + "=\"";
  const std::size_t at = html.find(needle, tag.start);
  // The search runs on past the tag, so a match beyond its end belongs to a later element and
  // counts as absent.
  if (at == std::string::npos || at > tag.end) return {std::string::npos, 0};
  const std::size_t value = at + needle.size();
  const std::size_t close = html.find('"', value);
  if (close == std::string::npos || close > tag.end) return {std::string::npos, 0};
  return {value, close - value};
}

// Needs a found tag. It replaces the value or adds the attribute, and moves `tag.end` by the
// change in length, so the same tag can be edited again; tags further on are out of date
// afterwards.
void set_attribute(std::string& html, Tag& tag, std::string_view name, std::string_view value) {
  const std::string text = escaped(value);
  const auto [at, length] = attribute_value(html, tag, name);
  if (at != std::string::npos) {
    html.replace(at, length, text);
    tag.end = tag.end - length + text.size();
    return;
  }
  // In a self-closing tag the new attribute goes before the slash, which has to stay last.
  const std::size_t insert_at = html[tag.end - 1] == '/' ? tag.end - 1 : tag.end;
  const std::string attribute = " " + std::string(name) + "=\"" + text + "\"";
  html.insert(insert_at, attribute);
  tag.end += attribute.size();
}

void remove_attribute(std::string& html, Tag& tag, std::string_view name) {
  const auto [at, length] = attribute_value(html, tag, name);
  if (at == std::string::npos) return;
  // For a class of "a" whose value starts at 12, `from` is 12 - 5 - 3 = 4 and `count` is 1 + 5 + 4
  // = 10: the space before the name through the closing quote.
  const std::size_t from = at - name.size() - 3;  // the space, the name, '=' and '"'
  const std::size_t count = length + name.size() + 4;
  html.erase(from, count);
  tag.end -= count;
}

// Drops any "reduced" already there and adds it back only when asked, so repeated use never
// doubles it: "panel reduced wide" gives "panel wide reduced" with reduced motion and "panel wide"
// without.
std::string classes_with_motion(std::string_view classes, bool reduced) {
  std::string out;
  std::size_t start = 0;
  while (start < classes.size()) {
    std::size_t end = classes.find(' ', start);
    if (end == std::string_view::npos) end = classes.size();
    const std::string_view name = classes.substr(start, end - start);
    if (!name.empty() && name != "reduced") {
      if (!out.empty()) out += ' ';
      out += name;
    }
    start = end + 1;
  }
  if (reduced) out += out.empty() ? "reduced" : " reduced";
  return out;
}

}  // namespace

std::optional<FirstLook> first_look_from(const Json& value) {
  const std::string* theme = string_member(value, "theme");
  const std::string* background = string_member(value, "background");
  const Json* reduced = json_member(value, "reducedMotion");
  const std::string* mood = string_member(value, "mood");
  const std::string* caption = string_member(value, "caption");
  // All five members are required; one missing or of the wrong type refuses the whole look. An
  // empty caption is allowed, an empty theme or mood is not.
  if (!theme || !background || !reduced || !reduced->is_boolean() || !mood || !caption) return std::nullopt;
  if (!is_name(*theme) || !is_colour(*background) || !is_name(*mood)) return std::nullopt;
  if (caption->size() > kMaxCaptionLength || !is_valid_utf8(*caption)) return std::nullopt;
  return FirstLook{*theme, *background, reduced->get<bool>(), *mood, *caption};
}

// The keys must stay those `first_look_from` reads, or the written file is refused at the next
// start.
Json first_look_json(const FirstLook& look) {
  return Json{{"theme", look.theme},
              {"background", look.background},
              {"reducedMotion", look.reduced_motion},
              {"mood", look.mood},
              {"caption", look.caption}};
}

// A missing, unparsable or refused file gives a default `FirstLook`, so a start never fails over
// it.
FirstLook read_first_look(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFirstLookFile;
  const std::optional<std::string> text = read_whole_file(file.c_str());
  if (!text) return {};
  const std::optional<Json> value = parse_json(*text);
  if (!value) return {};
  return first_look_from(*value).value_or(FirstLook{});
}

bool write_first_look(const std::filesystem::path& folder, const FirstLook& look) {
  return replace_file_atomically(folder / kFirstLookFile, to_json_text(first_look_json(look)));
}

shell::Backdrop first_look_backdrop(const FirstLook& look) {
  const std::string_view colour = is_colour(look.background) ? std::string_view(look.background) : kDefaultBackground;
  const auto channel = [colour](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(colour.substr(at, 2)), nullptr, 16));
  };
  // The offsets skip the '#': "#101815" splits into "10", "18" and "15", giving 16, 24 and 21.
  return shell::Backdrop{channel(1), channel(3), channel(5), kLowerCornerRadius};
}

std::string with_first_look(std::string_view page, const FirstLook& look) {
  std::string html(page);
  if (look.theme.empty() && look.mood.empty()) return html;
  // The interface's root: the first element inside the page's root.
  const auto app_tag = [&html] {
    const Tag root = tag_at(html, html.find("<div id=\"root\""));
    return root.found() ? tag_at(html, html.find("<div", root.end)) : Tag{};
  };
  Tag document = tag_at(html, html.find("<html"));
  Tag app = app_tag();
  // Tested before the first edit, so a page of another shape is returned exactly as it came. The
  // existing "data-theme" confirms that the element found is the interface's root.
  if (!document.found() || !app.found() || attribute_value(html, app, "data-theme").first == std::string::npos) {
    return std::string(page);
  }
  if (!look.theme.empty()) {
    set_attribute(html, document, "data-theme", look.theme);
    app = app_tag();  // moved by the document's new attribute
    set_attribute(html, app, "data-theme", look.theme);
  }
  const auto [classes_at, classes_length] = attribute_value(html, app, "class");
  const std::string classes = classes_at == std::string::npos ? "" : html.substr(classes_at, classes_length);
  set_attribute(html, app, "class", classes_with_motion(classes, look.reduced_motion));
  if (look.mood.empty()) return html;
  set_attribute(html, app, "data-mood", look.mood);

  // The mood's caption: the heading of the companion's caption.
  const Tag caption = tag_with(html, "class=\"companion-caption\"", app.end);
  if (caption.found()) {
    const std::size_t heading = html.find("<h2>", caption.end);
    const std::size_t heading_end = heading == std::string::npos ? heading : html.find("</h2>", heading);
    // The 4 is the length of the opening heading tag: with `heading` at 100 and `heading_end` at
    // 109, the 5 characters from 104 are replaced.
    if (heading_end != std::string::npos) html.replace(heading + 4, heading_end - heading - 4, escaped(look.caption));
  }
  // The quick moods: only the one of this mood is chosen.
  const Tag quick = tag_with(html, "class=\"quick-emotions\"", app.end);
  if (quick.found()) {
    std::size_t from = quick.end;
    while (true) {
      Tag button = tag_at(html, html.find("<button", from));
      // The closing tag is searched again on each pass because the edits below shift it;
      // `quick.end` lies before them and stays right.
      if (!button.found() || button.start > html.find("</div>", quick.end)) break;
      const auto [label_at, label_length] = attribute_value(html, button, "aria-label");
      const bool chosen = label_at != std::string::npos && html.compare(label_at, label_length, look.mood) == 0;
      if (chosen) {
        set_attribute(html, button, "class", "chosen");
      } else {
        remove_attribute(html, button, "class");
      }
      // Both edits keep `button.end` current, so the next search begins right at the end of this
      // tag.
      from = button.end;
    }
  }
  return html;
}

FirstLook FirstLookKeeper::look() const {
  std::lock_guard lock(mutex_);
  return look_;
}

// False for an unchanged look, which lets the command skip the backdrop and the file write.
bool FirstLookKeeper::remember(const FirstLook& look) {
  std::lock_guard lock(mutex_);
  if (look == look_) return false;
  look_ = look;
  return true;
}

bool FirstLookKeeper::persist() {
  // Writes run one at a time, each with the look of its own moment: the last one leaves the latest.
  std::lock_guard lock(write_mutex_);
  // `write_mutex_` is taken before `mutex_`, which `look()` holds just for the copy. `remember`
  // needs only the latter, so it does not wait for a write to finish.
  return write_first_look(folder_, look());
}

void apply_first_look(shell::App& app, const std::filesystem::path& folder) {
  auto keeper = std::make_shared<FirstLookKeeper>(folder, read_first_look(folder));
  app.manage(keeper);
  // The filter holds the keeper weakly, so it does not keep it alive; once the keeper is gone,
  // pages pass unchanged. The look is read at each request, so a reload gets the latest one.
  std::weak_ptr<FirstLookKeeper> weak = keeper;
  app.filter_pages([weak](std::string_view path, std::vector<std::uint8_t>& body) {
    auto kept = weak.lock();
    if (!kept || path != "/index.html") return;
    const std::string page =
        with_first_look(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), kept->look());
    body.assign(page.begin(), page.end());
  });
  if (auto main = app.window("main")) (void)main->set_backdrop(first_look_backdrop(keeper->look()));
}

Result<Json> remember_look_command(CommandCall& call) {
  const std::optional<FirstLook> look = first_look_from(call.record("look"));
  if (!look) return failure("Invalid look");
  auto keeper = call.app().try_state<FirstLookKeeper>();
  if (!keeper) return failure("State unavailable");
  if (!keeper->remember(*look)) return Json(nullptr);
  (void)call.window().set_backdrop(first_look_backdrop(*look));
  // Written whole off the window's thread; a later change writes after it (one blocking pool).
  AsyncRuntime::shared().spawn_blocking([keeper] { (void)keeper->persist(); });
  // The answer does not wait for the file, so it says nothing about whether the write succeeded.
  return Json(nullptr);
}

}  // namespace dorv
