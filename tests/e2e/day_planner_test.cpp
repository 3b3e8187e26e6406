// The day planner of the real program, tried as a new user would: a day on the calendar, a title,
// the time and the repeat, and the task still there with its due line after a restart; and the web
// engine's own calendar of the time field, used with the pointer.
#include <gtest/gtest.h>

#include "e2e/real_program_suite.h"
#include "support/wait_and_read.h"
#include "support/x11_windows.h"
// Xlib's macros last: they clash with names in the headers above.
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUp = "\xee\x80\x93";     // U+E013, the up arrow
constexpr const char* kRight = "\xee\x80\x94";  // U+E014, the right arrow

class DayPlanner : public RealProgramSuite<DayPlanner> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "day-planner"; }
  static Status open(RealProgram& program) { return open_full_panel(program); }

 protected:
  // The first element matching `css` whose aria-label or text is `name`, scrolled into the window.
  static Result<Element> named(const std::string& css, const std::string& name) {
    auto found = page().wait_for("const name = " + Json(name).dump() + ";" +
                                 "const e = [...document.querySelectorAll(" + Json(css).dump() +
                                 ")].find((e) => (e.getAttribute('aria-label') || e.textContent.trim()) === name);"
                                 "if (!e) return null; e.scrollIntoView({block: 'center'}); return e;");
    if (!found) return failure(found.error());
    auto element = as_element(*found);
    if (!element) return failure("nothing named " + name);
    return *element;
  }

  static Status press(const std::string& css, const std::string& name) {
    auto element = named(css, name);
    if (!element) return failure(element.error());
    return page().click(*element);
  }

  static Result<Json> state(const std::string& expression) { return page().execute("return " + expression + ";"); }

  // The rows of the task list as "title | small line".
  static Result<Json> rows() {
    return state(
        "[...document.querySelectorAll('.task-list .task')].map((row) =>"
        " row.querySelector('strong').textContent + ' | ' + row.querySelector('small').textContent)");
  }
};

TEST_F(DayPlanner, TaskMadeOnTheCalendarIsStillThereAfterARestart) {
  ASSERT_DONE(press("nav button", "Your day"));
  ASSERT_DONE(page().wait_for("return !!document.querySelector('.calendar');"));
  ASSERT_DONE(press("button", "Next month"));
  ASSERT_DONE(press(".calendar-grid button", "15"));
  auto picked = page().wait_for(
      "const v = document.querySelector('input[aria-label=\"Task time\"]').value;"
      "return v.endsWith('-15T09:00') ? v : null;");
  ASSERT_TRUE(picked) << picked.error();
  const std::string day = picked->get<std::string>().substr(0, 10);

  auto title = named("input", "Task title");
  ASSERT_TRUE(title) << title.error();
  ASSERT_DONE(page().type(*title, "Call the bakery"));

  // The hour and the minute, set from the keyboard in the time field's own parts: the field opens on
  // its month, and three steps right stand on the hour (the day's 09:00 goes up to 10:00), one more
  // on the minute (up to 10:30).
  ASSERT_DONE(page().execute("document.querySelector('input[aria-label=\"Task time\"]').focus();"));
  std::string keys = std::string(kRight) + kRight + kRight + kUp + kRight;
  for (int minute = 0; minute < 30; ++minute) keys += kUp;
  ASSERT_DONE(page().press_keys(keys));
  const std::string expected_due = day + "T10:30";
  auto entered = page().wait_for(
      "return document.querySelector('input[aria-label=\"Task time\"]').value === " + Json(expected_due).dump() + ";");
  ASSERT_TRUE(entered) << state("document.querySelector('input[aria-label=\"Task time\"]').value").value_or(Json());

  auto daily = page().wait_for_element("select[aria-label=\"Repeat task\"] option[value=\"daily\"]");
  ASSERT_TRUE(daily) << daily.error();
  ASSERT_DONE(page().click(*daily));
  ASSERT_DONE(
      page().wait_for("return document.querySelector('select[aria-label=\"Repeat task\"]').value === 'daily';"));
  ASSERT_DONE(press("button", "Add task"));
  ASSERT_DONE(page().wait_for("return document.querySelectorAll('.task-list .task').length === 1;"));
  auto before = rows();
  ASSERT_TRUE(before) << before.error();
  ASSERT_DONE(program_->save_screen(program_->output() / "schedule.png"));

  ASSERT_DONE(restart());
  ASSERT_DONE(press("nav button", "Your day"));
  ASSERT_DONE(page().wait_for("return document.querySelectorAll('.task-list .task').length === 1;"));
  auto after = rows();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *before);
  ASSERT_EQ(after->size(), 1u);
  const auto row = (*after)[0].get<std::string>();
  EXPECT_TRUE(row.starts_with("Call the bakery | ")) << row;
  EXPECT_TRUE(row.ends_with(" · queued")) << row;
  EXPECT_EQ(row.find("From conversation"), std::string::npos) << row;
  auto stored = state("JSON.parse(localStorage.getItem('dorv.tasks'))");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 1u) << *stored;
  EXPECT_EQ((*stored)[0].value("due", Json()), expected_due) << *stored;
  EXPECT_EQ((*stored)[0].value("repeat", Json()), "daily") << *stored;
  EXPECT_EQ((*stored)[0].value("status", Json()), "queued") << *stored;
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// The engine draws its calendar below the field, in its own light colours over the dark panel, and
// leaves the keys with the field: a day clicked in it is picked, Escape closes it and nothing else,
// and the keys after it change the field.
TEST_F(DayPlanner, EnginesCalendarPicksTheDayClickedAndLeavesTheKeysToTheField) {
  const std::string field = "document.querySelector('input[aria-label=\"Task time\"]')";
  ASSERT_DONE(press("nav button", "Your day"));
  ASSERT_DONE(page().wait_for("const f = " + field +
                              "; if (!f) return false;"
                              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
                              "f.dispatchEvent(new Event('input', {bubbles: true}));"
                              "return f.value === '';"));
  auto middle = program_->settled_middle("return " + field + ";");
  ASSERT_TRUE(middle) << middle.error();
  auto box = state("[" + field + ".offsetWidth, " + field + ".offsetHeight]");
  ASSERT_TRUE(box) << box.error();
  const int left = middle->first - (*box)[0].get<int>() / 2;
  const int bottom = middle->second + (*box)[1].get<int>() / 2;
  TestDisplay display;
  ASSERT_TRUE(display);
  // The middle of the calendar's days, below the field's middle: a day of the month it shows.
  const int day_x = middle->first;
  const int day_y = bottom + 95;
  const auto calendar_shown = [&] { return screen_tone(display.get(), day_x - 60, bottom + 30, 120, 90).light > 0.5; };
  ASSERT_FALSE(calendar_shown()) << "the panel is light below the field before the calendar opened";

  // Clicked on its month, as a person who is about to type the date.
  display.move_pointer(left + 20, middle->second);
  display.click();
  ASSERT_TRUE(eventually(calendar_shown, 30s)) << "no calendar below the field";
  display.move_pointer(day_x, day_y);
  display.click();
  auto picked = page().wait_for("const v = " + field + ".value; return v !== '' && v;");
  ASSERT_TRUE(picked) << "the day clicked was not picked: " << picked.error();

  display.key(XK_Escape, true);
  display.key(XK_Escape, false);
  ASSERT_TRUE(eventually([&] { return !calendar_shown(); }, 30s)) << "Escape left the calendar open";
  display.key(XK_Up, true);
  display.key(XK_Up, false);
  const std::string panel_open = "!!document.querySelector('.task-form') && !document.querySelector('.top-dock')";
  auto stepped = page().wait_for("return " + field + ".value !== " + Json(*picked).dump() + ";");
  ASSERT_TRUE(stepped) << "the arrow key did not reach the field; the panel is open: "
                       << state(panel_open).value_or(Json());
  // The page had the Escape before the arrow: it took none of it to close the panel.
  EXPECT_EQ(state(panel_open).value_or(Json()), Json(true));
}

}  // namespace
}  // namespace dorv::test
