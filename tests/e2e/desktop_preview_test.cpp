// The screen preview in the real program: the panel's own GTK window is taken off the screen for
// the capture and comes back, and the picture shows the desktop behind it, not the panel.
#include <gtest/gtest.h>

#include "e2e/real_program_suite.h"
#include "support/fixture_window.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class DesktopPreviewWindow : public RealProgramSuite<DesktopPreviewWindow> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "desktop-preview"; }
};

TEST_F(DesktopPreviewWindow, ThePictureShowsTheDesktopWhereThePanelStands) {
  // A green desktop below everything, the program's window above it.
  FixtureWindowOptions desktop;
  desktop.colour = "00ff00";
  desktop.geometry = "1920x1080+0+0";
  desktop.type = "desktop";
  auto background = FixtureWindow::start(desktop);
  ASSERT_TRUE(background);
  auto shown = page().wait_for_element(".brand-mark");
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(program_->wait_for_window([](const ClientWindow& w) { return w.mapped && w.width > 100; }));
  const ClientWindow panel = *program_->window();

  auto enabled = invoke("set_desktop_enabled", {{"enabled", true}});
  ASSERT_TRUE(enabled) << enabled.error();
  ASSERT_EQ(*enabled, (Json{{"ok", true}}));
  auto preview = invoke("desktop_preview", Json::object());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_TRUE(preview->contains("ok")) << *preview;
  const std::string url = (*preview)["ok"];
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url.substr(0, 40);

  // The page decodes the picture and counts, inside the panel's place (the 1920 × 1080 screen
  // scaled to 1600 × 900, a pixel's margin for the scaling's blend), what is not the green desktop.
  auto seen = page().execute(
      R"JS(
    const [url, x, y, w, h] = arguments;
    const picture = new Image();
    picture.src = url;
    return picture.decode().then(() => {
      const canvas = document.createElement('canvas');
      canvas.width = picture.width;
      canvas.height = picture.height;
      const context = canvas.getContext('2d');
      context.drawImage(picture, 0, 0);
      const data = context.getImageData(x, y, w, h).data;
      let other = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (!(data[i] < 16 && data[i + 1] > 240 && data[i + 2] < 16)) other += 1;
      }
      return {width: picture.width, height: picture.height, other};
    });
  )JS",
      Json::array({url, panel.x * 5 / 6 + 1, panel.y * 5 / 6 + 1, panel.width * 5 / 6 - 2, panel.height * 5 / 6 - 2}));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ((*seen)["width"], 1600);
  EXPECT_EQ((*seen)["height"], 900);
  EXPECT_EQ((*seen)["other"], 0) << "pixels of the panel reached the picture";
  EXPECT_TRUE(program_->wait_for_window([](const ClientWindow& w) { return w.mapped; }))
      << "the panel did not come back";
  auto off = invoke("set_desktop_enabled", {{"enabled", false}});
  EXPECT_TRUE(off);
}

}  // namespace
}  // namespace dorv::test
