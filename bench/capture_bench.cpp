// Capture + scale + encode of a 1920 × 1080 screen, as each step of the desktop agent does it, and
// its parts: the root window's pixels through XShm, the signature, the scaling, and the PNG under
// each compression choice. The screen shows a made-up desktop (flat panels, text-like strokes, a
// gradient and a photo-like noisy area) put up by the benchmark itself. Run inside
// scripts/desktop-session.sh (scripts/bench.sh does).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent/capture_image.h"
#include "agent/screen_capture.h"
#include "agent/screen_signature.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#undef Status
#undef None

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// B, G, R, x pixels of a desktop-like frame.
std::vector<std::uint8_t> made_up_desktop() {
  std::vector<std::uint8_t> bgrx(std::size_t{kWidth} * kHeight * 4);
  std::uint32_t noise = 2463534242u;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t r = 240, g = 240, b = 236;  // window background
      if (y < 40) { r = 40; g = 44; b = 52; }  // title bar
      else if (x < 260) { r = 228; g = 230; b = 235; }  // side bar
      if (x >= 300 && x < 1300 && y >= 80 && y < 1000 && (y % 22) < 12) {
        // Lines of "text": short dark strokes with gaps, like glyphs.
        const std::uint32_t column = (x - 300) % 9, word = ((x - 300) / 60 + y / 22) % 7;
        if (column < 2 && word != 0) { r = 30; g = 30; b = 30; }
      }
      if (x >= 1350 && x < 1880 && y >= 80 && y < 480) {  // a gradient
        r = static_cast<std::uint8_t>(x / 8);
        g = static_cast<std::uint8_t>(y / 2);
        b = 180;
      }
      if (x >= 1350 && x < 1880 && y >= 520 && y < 1000) {  // a photo
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        r = static_cast<std::uint8_t>(120 + (noise & 63));
        g = static_cast<std::uint8_t>(90 + ((noise >> 8) & 63));
        b = static_cast<std::uint8_t>(60 + ((noise >> 16) & 63));
      }
      std::uint8_t* p = &bgrx[(std::size_t{y} * kWidth + x) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0;
    }
  }
  return bgrx;
}

std::vector<std::uint8_t> as_rgba(std::vector<std::uint8_t> bgrx) {
  for (std::size_t i = 0; i < bgrx.size(); i += 4) {
    std::swap(bgrx[i], bgrx[i + 2]);
    bgrx[i + 3] = 255;
  }
  return bgrx;
}

// Puts the made-up desktop on the screen in a window of its own, for as long as the process runs.
struct ShownDesktop {
  Display* display = nullptr;
  ShownDesktop() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    std::vector<std::uint8_t> pixels = made_up_desktop();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                        &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                 static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    XPutImage(display, window, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display, False);
  }
};

dorv::platform::ScreenGrabber& grabber() {
  static ShownDesktop shown;
  static auto opened = dorv::platform::open_x11_screen_grabber();
  if (!opened) {
    std::fprintf(stderr, "capture bench: %s (run inside scripts/desktop-session.sh)\n", opened.error().c_str());
    std::exit(1);
  }
  return **opened;
}

void BM_CaptureScaleEncode(benchmark::State& state) {
  grabber();  // the made-up desktop goes up before the clock starts
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto capture = dorv::capture_screen(grabber(), 0, 0, 0, kWidth, kHeight);
    if (!capture) state.SkipWithError(capture.error().c_str());
    bytes = capture ? capture->image_base64.size() : 0;
  }
  state.counters["base64_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureScaleEncode)->Unit(benchmark::kMillisecond);

void BM_GrabRootWindow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(grabber().grab(0, 0, kWidth, kHeight));
}
BENCHMARK(BM_GrabRootWindow)->Unit(benchmark::kMillisecond);

void BM_Signature(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = as_rgba(made_up_desktop());
  for (auto _ : state) benchmark::DoNotOptimize(dorv::screen_signature(rgba, kWidth, kHeight));
}
BENCHMARK(BM_Signature)->Unit(benchmark::kMillisecond);

void BM_ScaleTo1600x900(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba = as_rgba(made_up_desktop());
  for (auto _ : state) benchmark::DoNotOptimize(dorv::scale_rgba(rgba, kWidth, kHeight, {1600, 900}));
}
BENCHMARK(BM_ScaleTo1600x900)->Unit(benchmark::kMillisecond);

// Arguments: row filter (None, Sub, Up, Paeth, Adaptive), zlib level, zlib strategy (0 default,
// 1 filtered, 3 RLE).
void BM_EncodePng(benchmark::State& state) {
  const std::vector<std::uint8_t> scaled =
      dorv::scale_rgba(as_rgba(made_up_desktop()), kWidth, kHeight, {1600, 900});
  const dorv::PngSettings settings{static_cast<dorv::PngSettings::RowFilter>(state.range(0)),
                                   static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = dorv::encode_png_rgba(scaled, 1600, 900, settings);
    bytes = png ? png->size() : 0;
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)
    ->ArgNames({"filter", "level", "strategy"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1}, {0, 3}})
    ->Args({2, 3, 3})
    ->Args({2, 6, 0})
    ->Args({4, 6, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
