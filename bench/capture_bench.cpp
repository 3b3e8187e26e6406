// The desktop agent's look at a 1920 × 1080 screen, end to end as each step does it (capture_screen)
// and by stage, on a text screen, a photo screen and a desktop of both, beside its floor: reading the
// root window's pixels through XShm in place, which no look can do without; and how long the panel
// is off the screen for a look. Then the PNG settings, measured on the text and the photo screen.
// The screens are made up and put up by the benchmark itself (tests/support/made_up_screens.h).
// The goal is a look in at most 20 ms at the median on each screen.
// Each figure is given as min, median and max of its repetitions. Run inside
// scripts/desktop-session.sh (scripts/bench.sh does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "agent/area_scaler.h"
#include "agent/capture_image.h"
#include "agent/capture_worker.h"
#include "agent/screen_capture.h"
#include "agent/screen_signature.h"
#include "common/base64.h"
#include "support/made_up_screens.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#undef Status
#undef None

namespace {

using dorv::test::MadeUpScreen;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr dorv::ImageSize kPicture{1600, 900};
constexpr int kRepetitions = 15;

std::vector<std::uint8_t> frame_of(MadeUpScreen screen) { return dorv::test::made_up_screen(screen, kWidth, kHeight); }

dorv::platform::BgrxView view_of(const std::vector<std::uint8_t>& bgrx) {
  return {bgrx.data(), kWidth, kHeight, std::size_t{kWidth} * 4};
}

// The screen as the model's 1600 × 900 picture, R, G, B, A.
std::vector<std::uint8_t> picture_of(MadeUpScreen screen) {
  const std::vector<std::uint8_t> bgrx = frame_of(screen);
  std::vector<std::uint8_t> scaled(std::size_t{kPicture.width} * kPicture.height * 4);
  dorv::AreaScaler().scale(view_of(bgrx), kPicture, scaled);
  return scaled;
}

// Puts a made-up screen up in a window of its own over the whole screen, for as long as the process runs.
class ShownScreen {
 public:
  ShownScreen() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  void show(MadeUpScreen screen) {
    if (display_ == nullptr || screen == shown_) return;
    std::vector<std::uint8_t> pixels = frame_of(screen);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)),
                                 static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    XPutImage(display_, window_, DefaultGC(display_, DefaultScreen(display_)), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
    shown_ = screen;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::optional<MadeUpScreen> shown_;
};

// The grabber, with `screen` up.
dorv::platform::ScreenGrabber& grabber(MadeUpScreen screen = MadeUpScreen::Desktop) {
  static ShownScreen shown;
  static auto opened = dorv::platform::open_x11_screen_grabber();
  if (!opened) {
    std::fprintf(stderr, "capture bench: %s (run inside scripts/desktop-session.sh)\n", opened.error().c_str());
    std::exit(1);
  }
  shown.show(screen);
  return **opened;
}

// The argument of the benchmarks run on each screen.
MadeUpScreen screen_of(const benchmark::State& state) { return static_cast<MadeUpScreen>(state.range(0)); }

benchmark::internal::Benchmark* on_each_screen(benchmark::internal::Benchmark* bench) {
  return bench->ArgName("text0_photo1_desktop2")
      ->Arg(static_cast<int>(MadeUpScreen::Text))
      ->Arg(static_cast<int>(MadeUpScreen::Photo))
      ->Arg(static_cast<int>(MadeUpScreen::Desktop));
}

// Min, median and max over the repetitions, and only those.
benchmark::internal::Benchmark* spread(benchmark::internal::Benchmark* bench) {
  return bench->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

void BM_Look_EndToEnd(benchmark::State& state) {
  dorv::platform::ScreenGrabber& shown = grabber(screen_of(state));  // up before the clock starts
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto capture = dorv::capture_screen(shown, 0, 0, 0, kWidth, kHeight);
    if (!capture) state.SkipWithError(capture.error().c_str());
    bytes = capture ? capture->image_base64.size() : 0;
  }
  state.counters["base64_bytes"] = static_cast<double>(bytes);
  state.SetLabel("goal: median at most 20 ms");
}
BENCHMARK(BM_Look_EndToEnd)->Apply([](auto* b) { spread(on_each_screen(b)); });

void BM_Look_Floor_ReadPixelsInPlace(benchmark::State& state) {
  for (auto _ : state) {
    auto read = grabber().read(0, 0, kWidth, kHeight,
                               [](const dorv::platform::BgrxView& view) { benchmark::DoNotOptimize(view.pixels[0]); });
    if (!read) state.SkipWithError(read.error().c_str());
  }
}
BENCHMARK(BM_Look_Floor_ReadPixelsInPlace)->Apply([](auto* b) { spread(b); });

// The stages one at a time, on one thread (the look scales in bands on several, and makes the
// signature beside the PNG).
void BM_LookStage_Scale(benchmark::State& state) {
  const std::vector<std::uint8_t> bgrx = frame_of(screen_of(state));
  std::vector<std::uint8_t> scaled(std::size_t{kPicture.width} * kPicture.height * 4);
  dorv::AreaScaler scaler;
  for (auto _ : state) {
    scaler.scale(view_of(bgrx), kPicture, scaled);
    benchmark::DoNotOptimize(scaled.data());
  }
}
BENCHMARK(BM_LookStage_Scale)->Apply([](auto* b) { spread(on_each_screen(b)); });

void BM_LookStage_Signature(benchmark::State& state) {
  const std::vector<std::uint8_t> picture = picture_of(screen_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(dorv::screen_signature(picture, kPicture.width, kPicture.height));
}
BENCHMARK(BM_LookStage_Signature)->Apply([](auto* b) { spread(on_each_screen(b)); });

void BM_LookStage_Png(benchmark::State& state) {
  const std::vector<std::uint8_t> picture = picture_of(screen_of(state));
  dorv::PngEncoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(picture, kPicture.width, kPicture.height));
}
BENCHMARK(BM_LookStage_Png)->Apply([](auto* b) { spread(on_each_screen(b)); });

void BM_LookStage_Base64(benchmark::State& state) {
  const std::vector<std::uint8_t> picture = picture_of(screen_of(state));
  dorv::PngEncoder encoder;
  const auto png = encoder.encode(picture, kPicture.width, kPicture.height);
  for (auto _ : state) benchmark::DoNotOptimize(dorv::base64_encode(*png));
}
BENCHMARK(BM_LookStage_Base64)->Apply([](auto* b) { spread(on_each_screen(b)); });

// A panel of the program's as the worker hides it for a look: a managed window (under the window
// manager's frame), unmapped, the look taken once the server has it off the screen, mapped again.
// The figure is the time the panel is off the screen, from the hide to the show.
class BenchPanel final : public dorv::OwnWindow {
 public:
  explicit BenchPanel(Display* display) : display_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 1400, 0, 400, 700, 0, 0, 0xff00ff);
    XMapWindow(display_, window_);
    await_viewable();
  }
  dorv::Status hide() override {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    return {};
  }
  void show() override {
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  // The window manager frames it anew after each show: the next hide waits for that, off the clock.
  void await_viewable() {
    for (int i = 0; i < 500; ++i) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display_, window_, &attributes);
      if (attributes.map_state == IsViewable) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Window id() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

void BM_Look_PanelHiddenPerLook(benchmark::State& state) {
  grabber();
  Display* display = XOpenDisplay(nullptr);
  auto desktop = dorv::platform::open_x11_desktop_windows();
  if (display == nullptr || !desktop) {
    state.SkipWithError("no display");
    return;
  }
  BenchPanel panel(display);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Clock::time_point hidden_at;
    auto look = dorv::run_capture_worker(
        panel, {}, [&] { return dorv::capture_screen(grabber(), 0, 0, 0, kWidth, kHeight); },
        [](std::function<dorv::Result<dorv::ScreenCapture>()> job) { return std::optional(job()); },
        [&](std::chrono::milliseconds bound) {
          hidden_at = Clock::now();
          (*desktop)->wait_until_off_screen(panel.id(), bound);
        });
    const Clock::time_point shown_at = Clock::now();
    if (!look) state.SkipWithError(look.error().c_str());
    // From just after the hide (the unmap already made) to the show.
    state.SetIterationTime(std::chrono::duration<double>(shown_at - hidden_at).count());
    panel.await_viewable();
  }
  XDestroyWindow(display, panel.id());
  XCloseDisplay(display);
}
BENCHMARK(BM_Look_PanelHiddenPerLook)->UseManualTime()->Apply([](auto* b) { spread(b); });

// Arguments: screen (0 text, 1 photo), row filter (0 None, 1 Sub, 2 Up, 4 Paeth, 255 by content), libdeflate
// level, channels (0 RGBA, 1 RGB), packing (0 libdeflate, 1 Huffman codes alone in bands).
void BM_PngSettings(benchmark::State& state) {
  const std::vector<std::uint8_t> picture = picture_of(state.range(0) == 0 ? MadeUpScreen::Text : MadeUpScreen::Photo);
  dorv::PngEncoder encoder(
      {static_cast<dorv::PngSettings::RowFilter>(state.range(1)), static_cast<int>(state.range(2)),
       static_cast<dorv::PngSettings::Channels>(state.range(3)),
       state.range(4) == 0 ? dorv::PngSettings::Packing::Deflate : dorv::PngSettings::Packing::HuffmanBands});
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encoder.encode(picture, kPicture.width, kPicture.height);
    bytes = png ? png->size() : 0;
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PngSettings)
    ->ArgNames({"photo", "filter", "level", "rgb", "bands"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 4, 255}, {1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
