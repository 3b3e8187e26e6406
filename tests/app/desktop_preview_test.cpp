// The screen preview through the command harness, on the session's real display: a fixture window
// is the desktop the agent would work on, and another fixture window of its own colour stands for
// the program's panel, coming and going with the harness's window.
#include <gtest/gtest.h>

#include <string_view>

#include "agent/target_window.h"
#include "app/runtime.h"
#include "common/base64.h"
#include "harness.h"
#include "platform/desktop_windows.h"
#include "platform/screen_grabber.h"
#include "support/fixture_window.h"
#include "support/png_fixture.h"
#include "support/temp_folder.h"
#include "support/x11_test_display.h"

namespace dorv {
namespace {

constexpr std::string_view kDataUrlLead = "data:image/png;base64,";

class DesktopPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    ASSERT_TRUE(display_);
    ASSERT_TRUE(harness_.start());
    runtime_ = harness_.runtime();
  }
  void TearDown() override {
    if (auto window = harness_.backend().headless_window("main")) window->on_visibility(nullptr);
  }

  // A blue desktop window in front, with the magenta panel over its right-hand side.
  void show_desktop_and_panel() {
    test::FixtureWindowOptions desktop;
    desktop.colour = "0000ff";
    desktop.geometry = "1920x1080+0+0";
    desktop_ = test::FixtureWindow::start(desktop);
    ASSERT_TRUE(desktop_);
    auto windows = platform::open_x11_desktop_windows();
    ASSERT_TRUE(windows.has_value()) << windows.error();
    ASSERT_TRUE(bring_window_to_front(**windows, desktop_->id()));

    test::FixtureWindowOptions panel;
    panel.colour = "ff00ff";
    panel.geometry = "400x700+1400+0";
    panel.override_redirect = true;
    panel_ = test::FixtureWindow::start(panel);
    ASSERT_TRUE(panel_);
    harness_.backend().headless_window("main")->on_visibility(
        [this](bool visible) { visible ? display_.map(panel_->id()) : display_.unmap(panel_->id()); });
    // The window manager may still be raising the desktop window, over the panel: done once the
    // panel shows on top.
    ASSERT_TRUE(display_.wait_for_desktop([&] { return panel_pixel_on_screen(); }))
        << "the panel must be on the screen before the preview";
  }

  bool panel_pixel_on_screen() {
    auto grabber = platform::open_x11_screen_grabber();
    if (!grabber) return false;
    auto pixel = (**grabber).grab(1600, 350, 1, 1);
    // BGRX: magenta has its blue and red bytes full and no green.
    return pixel.has_value() && pixel->pixels[0] == 0xff && pixel->pixels[1] == 0 && pixel->pixels[2] == 0xff;
  }

  test::TempFolder temp_{"dorv-desktop-preview"};
  testing::HarnessApp harness_{testing::with_data_dir(temp_.path())};
  std::shared_ptr<Runtime> runtime_;
  test::TestDisplay display_;
  std::unique_ptr<test::FixtureWindow> desktop_, panel_;
};

TEST_F(DesktopPreview, ThePictureHasThePanelsPlaceButNoneOfItsPixels) {
  show_desktop_and_panel();
  ASSERT_TRUE(panel_pixel_on_screen()) << "the panel must be on the screen before the preview";
  ASSERT_EQ(harness_.call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));

  const testing::HarnessAnswer preview = harness_.call("desktop_preview");
  ASSERT_TRUE(preview.ok) << preview.value;
  const std::string url = preview.value.get<std::string>();
  ASSERT_TRUE(url.starts_with(kDataUrlLead)) << url.substr(0, 40);
  auto png = base64_decode(url.substr(kDataUrlLead.size()));
  ASSERT_TRUE(png.has_value());
  auto picture = test::decode_png_rgba(*png);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 1600u);
  ASSERT_EQ(picture->height, 900u);
  for (std::uint32_t y = 0; y < picture->height; ++y) {
    for (std::uint32_t x = 0; x < picture->width; ++x) {
      const std::uint8_t* p = picture->pixel(x, y);
      ASSERT_FALSE(p[0] > 0x80 && p[1] < 0x40 && p[2] > 0x80) << "a panel pixel at " << x << ", " << y;
    }
  }
  // Where the panel stood (1600, 350 on the screen), the desktop behind it.
  const std::uint8_t* behind = picture->pixel(1600 * 5 / 6, 350 * 5 / 6);
  EXPECT_EQ((std::array<int, 3>{behind[0], behind[1], behind[2]}), (std::array<int, 3>{0, 0, 0xff}));

  EXPECT_TRUE(display_.is_viewable(panel_->id())) << "the panel comes back after the capture";
  EXPECT_TRUE(runtime_->task_gate.try_acquire().has_value()) << "the gate is given back";
}

TEST_F(DesktopPreview, RefusesWithoutDesktopControlOrWhileATaskRuns) {
  auto held = runtime_->task_gate.try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(harness_.call("desktop_preview").value, Json("Turn on Desktop control first."))
      << "the switch is checked before the gate";
  ASSERT_EQ(harness_.call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
  EXPECT_EQ(harness_.call("desktop_preview").value, Json("A task is running"));
}

TEST_F(DesktopPreview, ASwitchOffOrAStopDuringTheCaptureDropsThePicture) {
  show_desktop_and_panel();
  struct Case {
    const char* name;
    void (*during_capture)(Runtime&);
  };
  const Case cases[] = {
      {"desktop control off", [](Runtime& runtime) { runtime.desktop_enabled.store(false); }},
      {"stop", [](Runtime& runtime) { stop_running_tasks(runtime); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(harness_.call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
    // The panel's hide is the capture's first step: the interruption lands while it captures.
    harness_.backend().headless_window("main")->on_visibility([&](bool visible) {
      if (!visible) c.during_capture(*runtime_);
      visible ? display_.map(panel_->id()) : display_.unmap(panel_->id());
    });
    const testing::HarnessAnswer preview = harness_.call("desktop_preview");
    EXPECT_FALSE(preview.ok) << c.name;
    EXPECT_EQ(preview.value, Json("Screen preview cancelled")) << c.name;
    EXPECT_TRUE(display_.is_viewable(panel_->id())) << c.name;
  }
}

}  // namespace
}  // namespace dorv
