// The real window's header taking a dropped file, and the dock as X shows it. A
// program of its own, so these start from the full panel whatever the other suites leave behind.
#include <gtest/gtest.h>


#include "e2e/real_program_suite.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class HeaderAndDock : public RealProgramSuite<HeaderAndDock> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "header-and-dock"; }
};

// The drop is made inside the page (a DragEvent carrying a File) and not by a drag from another X
// client: WebKitGTK hands an XDND drop of text/uri-list to the page as an address list with no
// "Files" type (tried on this machine with a small XDND source offering text/uri-list and
// text/plain: the page saw a dragenter of text/uri-list and text/html only), so the
// page never takes it as a file. What runs for real is the header's drop handling, the engine
// reading the file and the chip it shows.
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
  )JS", Json::array({"trip notes.txt", "Pack the blue umbrella.\n"}));
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, Json::array({true, true, true})) << "the header did not take the dragged file";
  auto name = page().wait_for(
      "const chip = document.querySelector('.attachment-chip .attachment-name');"
      "return chip && chip.textContent;", 10s);
  ASSERT_TRUE(name) << "no chip after the drop: " << name.error();
  EXPECT_EQ(*name, "trip notes.txt");
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// The dock as a person sees it once the window has taken the dock's size.
TEST_F(HeaderAndDock, DockShowsWholeOnceTheWindowHasItsSize) {
  auto collapse = page().wait_for_element("button[aria-label='Collapse Dorv']");
  ASSERT_TRUE(collapse) << collapse.error();
  ASSERT_TRUE(page().click(*collapse));
  // Once a file taken just before has finished its little show.
  auto dock = page().wait_for_element(".top-dock.intake-idle");
  ASSERT_TRUE(dock) << dock.error();
  // The dock settles its height once its fonts are in; the window follows each change, with the
  // two pixels the page adds to what it measures.
  auto dock_height = [] {
    return page()
        .execute("return Math.ceil(document.querySelector('.top-dock').getBoundingClientRect().height) + 2;")
        .value_or(-1);
  };
  EXPECT_TRUE(program_->wait_for_window([&](const ClientWindow& w) {
    return w.width == 520 && w.y == 0 && w.height == dock_height();
  })) << "the window did not take the dock's size " << dock_height() << ": X has "
      << program_->window().value_or(ClientWindow{}).width << "x" << program_->window().value_or(ClientWindow{}).height;
  auto saved = program_->save_settled_screen(std::filesystem::path(DORV_E2E_OUTPUT) / "dock.png");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(program_->window().value_or(ClientWindow{}).height, dock_height()) << "the dock changed its size";
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::test
