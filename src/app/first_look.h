#pragma once
// How the window looks before its page has drawn, and the look the entry page is served in. The
// page keeps the user's theme, motion setting and welcome in its own storage, which the program
// cannot read before the page runs; so the page tells the program its look whenever that changes,
// the program keeps it in the data folder, and the next start paints the window in the panel's
// colour and serves the entry page's first view in that look from its first frame on.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "shell/app.h"

namespace dorv {

inline constexpr std::string_view kFirstLookFile = "first-look.json";

struct FirstLook {
  std::string theme;       // the theme id; empty: the entry page's own
  std::string background;  // the panel's colour in that theme, "#rrggbb"
  bool reduced_motion = false;
  std::string mood;     // the pet's mood at start; empty: the entry page's own
  std::string caption;  // that mood's caption

  bool operator==(const FirstLook&) const = default;
};

// The look as the page sends it ({theme, background, reducedMotion, mood, caption}), or nothing when
// any field is missing or not of its form.
std::optional<FirstLook> first_look_from(const Json& value);
Json first_look_json(const FirstLook& look);

// The kept look; a fresh start's (nothing to change) when there is none or it cannot be read.
FirstLook read_first_look(const std::filesystem::path& folder);
bool write_first_look(const std::filesystem::path& folder, const FirstLook& look);

// The colour under the page: the kept look's, else the default theme's panel colour.
shell::Backdrop first_look_backdrop(const FirstLook& look);

// The entry page with its first view's markup in `look`: the theme on the document and the
// interface's root, the motion class, the mood with its caption and chosen quick mood. A page
// without that markup comes back unchanged.
std::string with_first_look(std::string_view page, const FirstLook& look);

// The look of this run, shared by the page filter (main thread) and the command that changes it.
class FirstLookKeeper {
 public:
  FirstLookKeeper(std::filesystem::path folder, FirstLook look) : folder_(std::move(folder)), look_(std::move(look)) {}
  FirstLook look() const;
  // Keeps `look` for the next start; false when it is the same as kept (nothing written).
  bool remember(const FirstLook& look);
  // Writes the look of this moment to the data folder.
  bool persist();

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::mutex write_mutex_;
  FirstLook look_;
};

// Reads the kept look, serves the entry page in it and paints the main window's backdrop.
void apply_first_look(shell::App& app, const std::filesystem::path& folder);

// The `remember_look` command: {look} from the page.
class CommandCall;
Result<Json> remember_look_command(CommandCall& call);

}  // namespace dorv
