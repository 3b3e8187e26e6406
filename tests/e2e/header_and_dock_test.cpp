// The real window's header taking a dropped file, and the dock as X shows it. A
// program of its own, so these start from the full panel whatever the other suites leave behind.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <utility>

#include "e2e/real_program_suite.h"
#include "support/temp_folder.h"
#include "support/x11_test_display.h"
#include "support/xdnd_source.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// A file's address as a file manager puts it in a drag: every byte outside the unreserved ones and
// the slash written as %XX.
std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      constexpr const char* kHex = "0123456789ABCDEF";
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri;
}

class HeaderAndDock : public RealProgramSuite<HeaderAndDock> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "header-and-dock"; }
};

// The drop is made inside the page (a DragEvent carrying a File): what runs for real is the header's
// drop handling, the engine reading the file and the chip it shows. A drag from another program
// comes differently, as the next test shows.
TEST_F(HeaderAndDock, FileDroppedOnTheHeaderBecomesTheChip) {
  // The chip stands beside the conversation.
  auto brand = page().wait_for_element("header .brand");
  ASSERT_TRUE(brand) << brand.error();
  ASSERT_TRUE(page().click(*brand));
  auto dropped = page().execute(R"JS(
    const [name, text] = arguments;
    const header = document.querySelector('header.topbar');
    const carried = new DataTransfer();
    carried.items.add(new File([text], name, {type: 'text/plain'}));
    const box = header.getBoundingClientRect();
    const at = {clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
    const taken = [];
    for (const type of ['dragenter', 'dragover', 'drop']) {
      const event = new DragEvent(type, {...at, bubbles: true, cancelable: true, dataTransfer: carried});
      header.dispatchEvent(event);
      taken.push(event.defaultPrevented);
    }
    return taken;
  )JS",
                                Json::array({"trip notes.txt", "Pack the blue umbrella.\n"}));
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, Json::array({true, true, true})) << "the header did not take the dragged file";
  auto name = page().wait_for(
      "const chip = document.querySelector('.attachment-chip .attachment-name');"
      "return chip && chip.textContent;",
      10s);
  ASSERT_TRUE(name) << "no chip after the drop: " << name.error();
  EXPECT_EQ(*name, "trip notes.txt");
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// A file dragged in from another X client, as a file manager drags one. WebKitGTK hands the page
// only the drop's address list, never a File; the back-end reads the file the drop itself named.
// The drops come one after another within one run of the program: a later drag must reach the page
// as the first did, whatever the first left behind.
class DropsFromOtherPrograms : public RealProgramSuite<DropsFromOtherPrograms> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "drops-from-other-programs"; }
};

TEST_F(DropsFromOtherPrograms, FileDraggedInFromAnotherProgramBecomesTheChipWithinItsLimits) {
  TempFolder files{"dorv-e2e-drop"};
  std::ofstream(files / "packing list.txt") << "Umbrella, boots, the blue scarf.\n";
  {
    // A picture over the 4 MB limit: the signature of a PNG, then filler up to 5 MB.
    std::ofstream big(files / "holiday.png", std::ios::binary);
    big << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(5'000'000 - 8, '\0');
  }
  struct Case {
    const char* what;
    std::string file;
    const char* chip;    // the chip's name afterwards, or nullptr for none
    const char* notice;  // the refusal shown, or nullptr
  };
  const Case cases[] = {
      {"a small text file", "packing list.txt", "packing list.txt", nullptr},
      {"a 5 MB image", "holiday.png", nullptr, "Images must be smaller than 4 MB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto brand = page().wait_for_element("header .brand");
    ASSERT_TRUE(brand) << brand.error();
    ASSERT_TRUE(page().click(*brand));
    auto window = program_->window();
    ASSERT_TRUE(window) << "the program's window is not listed";
    // The middle of the header's row, which holds at any height of the header: after the last case the
    // header may still be shrinking back from its intake height, and its middle then lies below it.
    auto middle = page().execute(
        "const box = document.querySelector('header.topbar').getBoundingClientRect();"
        "const row = document.querySelector('header .brand').getBoundingClientRect();"
        "return [Math.round(box.left + box.width / 2), Math.round(row.top + row.height / 2)];");
    ASSERT_TRUE(middle) << middle.error();
    const XdndDrop drop{window->id,
                        window->x + (*middle)[0].get<int>(),
                        window->y + (*middle)[1].get<int>(),
                        {file_uri(files.path() / c.file)}};
    // What of the drag reached the page, for the message of a drop that came to nothing.
    ASSERT_TRUE(page().execute(
        "window.__drag_seen = [];"
        "for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) window.addEventListener(type, (e) => {"
        "  const seen = window.__drag_seen; const last = seen[seen.length - 1];"
        "  const entry = type + ' ' + [...(e.dataTransfer?.types ?? [])].join(',') + ' files ' +"
        "    (e.dataTransfer?.files.length ?? 0) + ' on ' + (e.target?.className?.baseVal ?? e.target?.className ?? "
        "'');"
        "  if (last !== entry) seen.push(entry);"
        "}, {capture: true});"
        "return true;"));
    auto dropped = drop_from_another_client(drop);
    ASSERT_TRUE(dropped) << dropped.error();
    if (c.notice) {
      auto shown = page().wait_for(
          "return document.querySelector('.notice')?.textContent === " + Json(c.notice).dump() + ";", 30s);
      EXPECT_TRUE(shown)
          << "no refusal shown: " << shown.error() << "; the notice: "
          << page().execute("return document.querySelector('.notice')?.textContent ?? null;").value_or(Json("(unread)"))
          << "; what the page saw of the drag: "
          << page().execute("return window.__drag_seen;").value_or(Json("(unread)")) << "; the program's log:\n"
          << program_->log();
    }
    if (!c.chip) {
      EXPECT_FALSE(page().find(".attachment-chip")) << "a refused file became the chip";
      continue;
    }
    auto name = page().wait_for(
        "const chip = document.querySelector('.attachment-chip .attachment-name');"
        "return chip && chip.textContent;",
        10s);
    ASSERT_TRUE(name)
        << "no chip after the drop: " << name.error() << "; the notice: "
        << page().execute("return document.querySelector('.notice')?.textContent ?? null;").value_or(Json("(unread)"));
    EXPECT_EQ(*name, std::string(c.chip))
        << "the notice: "
        << page().execute("return document.querySelector('.notice')?.textContent ?? null;").value_or(Json("(unread)"));
    // Taken away again, so that the next drop is judged on its own.
    auto remove = page().wait_for_element("button[aria-label='Remove attachment']");
    ASSERT_TRUE(remove) << remove.error();
    ASSERT_TRUE(page().click(*remove));
    ASSERT_TRUE(page().wait_for("return !document.querySelector('.attachment-chip');")) << "the chip stayed";
  }
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// The dock as a person sees it once the window has taken the dock's size.
TEST_F(HeaderAndDock, DockShowsWholeOnceTheWindowHasItsSize) {
  auto collapse = page().wait_for_element("button[aria-label='Collapse Dorv']");
  ASSERT_TRUE(collapse) << collapse.error();
  ASSERT_TRUE(page().click(*collapse));
  // Once a file taken just before has finished its little show.
  auto dock = page().wait_for_element(".top-dock.intake-idle");
  ASSERT_TRUE(dock) << dock.error() << "; the page: "
                    << page()
                           .execute(
                               "return {app: document.querySelector('.app')?.className ?? null,"
                               " dock: document.querySelector('.top-dock')?.className ?? null,"
                               " header: document.querySelector('.topbar')?.className ?? null,"
                               " focus: document.activeElement?.getAttribute('aria-label') ?? null};")
                           .value_or(Json("(unread)"));
  // The dock settles its height once its fonts are in; the window follows each change, with the
  // two pixels the page adds to what it measures.
  auto dock_height = [] {
    return page()
        .execute("return Math.ceil(document.querySelector('.top-dock').getBoundingClientRect().height) + 2;")
        .value_or(-1);
  };
  EXPECT_TRUE(program_->wait_for_window([&](const ClientWindow& w) {
    return w.width == 520 && w.y == 0 && w.height == dock_height();
  })) << "the window did not take the dock's size "
      << dock_height() << ": X has " << program_->window().value_or(ClientWindow{}).width << "x"
      << program_->window().value_or(ClientWindow{}).height;
  ASSERT_TRUE(program_->hide_pets());
  auto saved = program_->save_settled_screen(program_->output() / "dock.png");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(program_->window().value_or(ClientWindow{}).height, dock_height()) << "the dock changed its size";
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// A person unpins the open dock with the pointer and moves the pointer away: the dock folds to its
// strip, and the window with it, the first time as every time after.
TEST_F(HeaderAndDock, UnpinnedDockFoldsOnceThePointerLeavesIt) {
  TestDisplay display;
  ASSERT_TRUE(display);
  ASSERT_TRUE(page().execute(
      "const b = document.querySelector(\"button[aria-label='Collapse Dorv']\"); if (b) b.click(); return true;"));
  auto docked = page().wait_for_element(".top-dock.dock-pinned");
  ASSERT_TRUE(docked) << docked.error();
  auto toggle = page().wait_for_element("button[aria-label='Toggle quick chat panel']");
  ASSERT_TRUE(toggle) << toggle.error();
  if (!page()
           .execute("return document.querySelector('.top-dock').classList.contains('chat-expanded');")
           .value_or(false)) {
    ASSERT_TRUE(page().click(*toggle));
  }
  const auto dock_height = [] {
    return page()
        .execute("return Math.ceil(document.querySelector('.top-dock').getBoundingClientRect().height) + 2;")
        .value_or(-1);
  };
  ASSERT_TRUE(page().wait_for("return document.querySelector('.top-dock').classList.contains('chat-expanded');"));
  ASSERT_TRUE(program_->wait_for_window([&](const ClientWindow& w) { return w.height == dock_height(); }));
  const int open_height = program_->window().value_or(ClientWindow{}).height;

  // Into the window, onto the pin, and a click, as the hand does it.
  const auto window = program_->window();
  ASSERT_TRUE(window);
  auto pin = page().execute(
      "const r = document.querySelector(\"button[aria-label='Menu stays open']\").getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(pin) << pin.error();
  display.move_pointer(window->x + 10, window->y + 10);
  display.move_pointer(window->x + (*pin)[0].get<int>(), window->y + (*pin)[1].get<int>());
  display.click();
  ASSERT_TRUE(page().wait_for("return document.querySelector('.top-dock').classList.contains('dock-auto');"));

  // Away from the window, below it: the dock folds and the window takes the strip's height.
  display.move_pointer(window->x + window->width / 2, window->y + open_height + 120);
  auto folded = page().wait_for("return !document.querySelector('.top-dock').classList.contains('chat-expanded');");
  EXPECT_TRUE(folded) << "the unpinned dock stayed open after the pointer left it";
  EXPECT_TRUE(program_->wait_for_window([&](const ClientWindow& w) { return w.height < open_height; }))
      << "the window kept " << program_->window().value_or(ClientWindow{}).height << " of the open dock's "
      << open_height;

  // Back to as the suite found it: pinned.
  auto pin_again = page().wait_for_element("button[aria-label='Hide menu until the pointer is here']");
  ASSERT_TRUE(pin_again) << pin_again.error();
  // The strip may still be settling from the fold: a click that found it moving is made again.
  auto pinned = page().click_once_placed(*pin_again);
  ASSERT_TRUE(pinned) << pinned.error();
}

}  // namespace
}  // namespace dorv::test
