// The Preferences screen of the real program, used as a person would: with the pointer and with the
// keyboard alone, across restarts of the program (which keep its data folder).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "e2e/axe_check.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "platform/known_folders.h"
#include "support/folder_watch.h"

namespace dorv::test {
namespace {

constexpr const char* kTab = "\xee\x80\x84";    // U+E004
constexpr const char* kSpace = "\xee\x80\x8d";  // U+E00D

// Tests here act on a live page and then ask one of three witnesses: the page's DOM, the back end
// through the shell's bridge, or the disk. The helpers return Status or Result, so a failed step
// ends the test at its ASSERT_DONE with the reason.
class Preferences : public RealProgramSuite<Preferences> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "preferences"; }
  static Status open(RealProgram& program) { return open_full_panel(program); }

 protected:
  // The control named `name`, once there is one, scrolled into the window.
  static Result<Element> control(const std::string& name) {
    // The script counts a control as found only when its box has width and lies wholly inside the
    // viewport, because a pointer click needs a point on screen. A box whose bottom is at 620 in a
    // window 600 high is refused until scrolling brings it in.
    return control_named(page(), name, "button, input, textarea",
                         "e.scrollIntoView({block: 'nearest'});"
                         "const r = e.getBoundingClientRect();"
                         "return r.width > 0 && r.left >= 0 && r.top >= 0 && "
                         "r.right <= innerWidth && r.bottom <= innerHeight;");
  }

  // The lookup's result goes to the click unopened, so a control that never appeared comes back as
  // a failed Status.
  static Status press(const std::string& name) { return click_found(page(), control(name)); }

  // Opens the Preferences screen and waits until the saved memory note was read into it.
  static Status open_preferences() {
    if (auto pressed = press("Preferences"); !pressed) return pressed;
    // The textarea may exist while still disabled, and that counts as not yet read; typing must
    // wait until it is enabled.
    auto read = page().wait_for(
        "const note = document.querySelector('textarea[aria-label=\"Dorv memory\"]');"
        "return !!note && !note.disabled;");
    if (!read) return failure(read.error());
    return {};
  }

  static Result<Json> wait_for_notice(const std::string& text) {
    // Dumping the text as JSON yields a quoted, escaped JavaScript string, so quotes in a notice
    // cannot break the script. With no notice on the page the comparison is with undefined, which
    // is false, and the wait goes on.
    return page().wait_for("return document.querySelector('.notice')?.textContent === " + Json(text).dump() + ";");
  }

  // What the back-end holds, asked by the page itself through the shell's bridge.
  static void expect_stored(const std::string& notes, bool enabled) {
    auto memory = page().execute("return window.__DORV_SHELL__.invoke('get_memory', {});");
    // A failed ASSERT in a helper returns from the helper only; the calling test carries on with
    // its next line.
    ASSERT_TRUE(memory) << memory.error();
    // The null default makes a missing key a failed comparison that prints the whole answer.
    EXPECT_EQ(memory->value("notes", Json()), notes) << *memory;
    EXPECT_EQ(memory->value("enabled", Json()), enabled) << *memory;
  }

  // Callers add value_or(nullptr), so a script that fails gives null, which equals none of the
  // expected strings.
  static Result<Json> state(const std::string& expression) { return page().execute("return " + expression + ";"); }
};

TEST_F(Preferences, ThemeChosenInTheGridSurvivesARestart) {
  ASSERT_DONE(open_preferences());
  ASSERT_DONE(press("Theme midnight"));
  ASSERT_DONE(page().wait_for("return document.documentElement.dataset.theme === 'midnight';"));
  (void)page().execute("document.querySelector('.theme-settings').scrollIntoView({block: 'center'});");
  ASSERT_DONE(program_->save_screen(program_->output() / "preferences.png"));

  ASSERT_DONE(restart());
  // Read before Preferences is opened, which shows that the start itself applies the stored theme,
  // not the screen.
  EXPECT_EQ(state("document.documentElement.dataset.theme").value_or(nullptr), "midnight");
  EXPECT_EQ(state("document.querySelector('.app').dataset.theme").value_or(nullptr), "midnight");
  ASSERT_DONE(open_preferences());
  EXPECT_EQ(
      state("document.querySelector('[aria-label=\"Theme midnight\"]').getAttribute('aria-pressed')").value_or(nullptr),
      "true");
  // The attribute alone would not prove that the theme's styles took effect, so a computed colour
  // is compared too. A custom property can keep the blanks around its value, hence the trim.
  EXPECT_EQ(state("getComputedStyle(document.documentElement).getPropertyValue('--base').trim()").value_or(nullptr),
            "#10192a");
}

TEST_F(Preferences, MemoryNoteIsSavedAndForgottenInTheBackEnd) {
  // The text goes beyond ASCII and mixes writing directions, so an encoding slip between page,
  // back end and disk would show.
  const std::string note = "Answer briefly · پاسخ کوتاه";
  ASSERT_DONE(open_preferences());
  auto field = control("Dorv memory");
  ASSERT_TRUE(field) << field.error();
  ASSERT_DONE(page().type(*field, note));
  ASSERT_DONE(press("Use these notes in my requests"));
  ASSERT_DONE(press("Save memory"));
  // The notice is the sign that the save is done; restarting before it could lose the note.
  ASSERT_DONE(wait_for_notice("Memory saved on this device."));

  ASSERT_DONE(restart());
  expect_stored(note, true);
  ASSERT_DONE(open_preferences());
  EXPECT_EQ(state("document.querySelector('textarea[aria-label=\"Dorv memory\"]').value").value_or(nullptr), note);

  ASSERT_DONE(press("Forget all notes"));
  // Forgetting shows the same text as saving, but the restart in between brought a new page, so
  // this cannot be the earlier notice.
  ASSERT_DONE(wait_for_notice("Memory saved on this device."));
  ASSERT_DONE(restart());
  expect_stored("", false);
}

TEST_F(Preferences, WorkFromTheKeyboardAlone) {
  ASSERT_DONE(restart());  // a fresh page, with the focus nowhere yet
  auto tab_to = [](const std::string& name) -> Status {
    // Tab is pressed before the focus is looked at, and each call goes on from where the last one
    // stopped. The bound of 60 ends the search when the name is never reached.
    for (int presses = 0; presses < 60; ++presses) {
      if (auto pressed = page().press_keys(kTab); !pressed) return pressed;
      auto focused =
          page().execute(std::string(kLabelOf) +
                         "const e = document.activeElement; return e && e !== document.body ? labelOf(e) : '';");
      if (focused && *focused == name) return {};
    }
    return failure("Tab never reached " + name);
  };

  ASSERT_DONE(tab_to("Preferences"));
  ASSERT_DONE(page().press_keys(kEnterKey));
  ASSERT_DONE(page().wait_for("return !document.querySelector('textarea[aria-label=\"Dorv memory\"]')?.disabled;"));
  ASSERT_DONE(tab_to("Dorv memory"));
  ASSERT_DONE(page().press_keys("typed, not clicked"));
  ASSERT_DONE(tab_to("Save memory"));
  ASSERT_DONE(page().press_keys(kEnterKey));
  ASSERT_DONE(wait_for_notice("Memory saved on this device."));
  // This exact match needs an empty note and the switch off when the test begins, which is how the
  // forgetting test leaves them.
  expect_stored("typed, not clicked", false);

  ASSERT_DONE(tab_to("Theme violet"));
  ASSERT_DONE(page().press_keys(kSpace));
  EXPECT_TRUE(page().wait_for("return document.documentElement.dataset.theme === 'violet';"));
  ASSERT_DONE(tab_to("Reduced motion"));
  ASSERT_DONE(page().press_keys(kSpace));
  EXPECT_TRUE(page().wait_for("return document.querySelector('.app').classList.contains('reduced');"));
  EXPECT_EQ(
      state("document.querySelector('[aria-label=\"Reduced motion\"]').getAttribute('aria-checked')").value_or(nullptr),
      "true");
}

TEST_F(Preferences, ExportSavesTheNoteAsItStandsInTheDownloadsFolder) {
  const auto folder = downloads_folder();
  ASSERT_TRUE(folder) << "no Downloads folder";
  // The download is written under a hidden name and takes its own (a rename, or a link where the
  // folder cannot rename without replacing) once it is whole and flushed.
  std::filesystem::create_directories(*folder);
  // The watch must exist before the export is pressed, or a quick download could appear unseen;
  // the folder must exist before the watch.
  FolderWatch watch(*folder);
  ASSERT_DONE(open_preferences());
  auto field = control("Dorv memory");
  ASSERT_TRUE(field) << field.error();
  ASSERT_DONE(page().type(*field, " · not saved, صادر شده"));
  // The expected text is read back from the field, since a note saved earlier may stand there
  // beside the typed words.
  auto text = state("document.querySelector('textarea[aria-label=\"Dorv memory\"]').value");
  ASSERT_TRUE(text && text->is_string());
  ASSERT_DONE(press("Export notes"));

  const auto named = watch.wait_for(
      IN_MOVED_TO | IN_CREATE,
      [](std::string_view name) { return name.starts_with("Dorv-Memory") && !name.ends_with(".wkdownload"); },
      std::chrono::seconds(30));
  ASSERT_TRUE(named) << "no new export in " << *folder;
  const std::filesystem::path saved = *folder / *named;
  const std::string expected = text->get<std::string>();
  std::ifstream file(saved, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(content, expected);
  EXPECT_EQ(saved.parent_path(), *folder);
  // The second form allows for a Downloads folder that already holds a file of the plain name.
  EXPECT_TRUE(saved.filename() == "Dorv-Memory.txt" || saved.filename().string().starts_with("Dorv-Memory (")) << saved;
  std::filesystem::remove(saved);
}

TEST_F(Preferences, ScreenHasNoSeriousAccessibilityFinding) {
  ASSERT_DONE(open_preferences());
  auto found = serious_axe_findings(page());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, Json::array());
  // Each start of the program opens a new log, so this covers console warnings and errors since
  // the latest start, not just those of this test.
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::test
