// How the idle pet played from pictures looks beside the live one, on screen in the real program:
// the stage pet's box read from X every few milliseconds while the pet draws its first breath live
// (and keeps it) and then while it plays it from pictures. Each played reading is paired with the
// live reading of the same phase (the one it differs least from), and the tool prints the mean
// pixel difference of those pairs (of 255 per channel, in %), beside that of two successive live
// frames for scale, and writes the middle pair side by side, live on the left, as a PNG.
//   dorv-pet-look OUT.png
// Run on an X display with a window manager (scripts/desktop-session.sh starts one). Only a pet
// on a software renderer plays pictures; elsewhere the tool says so and writes nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <png.h>

#include "e2e/real_program.h"

// After the program's own headers, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
using dorv::Json;
using dorv::test::RealProgram;

// One reading of the box: RGB, and the loop's phase and position the page reported around it.
struct Reading {
  std::vector<unsigned char> rgb;
  std::string phase;
  int at = -1;
};

// The loop's first breath is drawn live at positions below this, and played from pure pictures
// from kBlend up to it (the fade into the breath's start lies above it).
constexpr int kLoopFrames = 60;
constexpr int kBlend = 8;
constexpr int kKept = kLoopFrames + kBlend;

double mean_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return 100.0 * sum / (255.0 * static_cast<double>(a.size()));
}

bool write_side_by_side(const char* path, int width, int height, const std::vector<unsigned char>& left,
                        const std::vector<unsigned char>& right) {
  const int gap = 8;
  const int total = 2 * width + gap;
  std::vector<unsigned char> pixels(std::size_t(total) * height * 3, 255);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&left[std::size_t(y) * width * 3], width * 3, &pixels[std::size_t(y) * total * 3]);
    std::copy_n(&right[std::size_t(y) * width * 3], width * 3, &pixels[(std::size_t(y) * total + width + gap) * 3]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = total;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path, 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dorv-pet-look OUT.png\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("dorv-pet-look: needs an X display with a window manager\n", stderr);
    return 1;
  }
  RealProgram program(std::filesystem::path(DORV_BENCH_OUTPUT) / "pet-look");
  if (auto started = program.start(); !started) {
    std::fprintf(stderr, "dorv-pet-look: %s\n", started.error().c_str());
    return 1;
  }
  auto& page = program.page();
  if (!page.wait_for("return innerWidth > 760 && innerHeight > 600 && !!document.querySelector('.stage');", 30s)) {
    std::fputs("dorv-pet-look: the full panel never showed\n", stderr);
    return 1;
  }
  // The pointer away from the window, so that the eyes rest.
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 0, screen_height - 1);
  XSync(display, False);
  const char* pet = "document.querySelector('.stage .dorv-canvas')";
  auto kind = page.execute("return window.__DORV_SHELL__.invoke('shell:app.renderer', {});");
  if (!kind || *kind != Json("software")) {
    std::printf("The renderer is %s: the pet plays no pictures there.\n", kind ? kind->dump().c_str() : "unknown");
    return 0;
  }
  auto box = page.wait_for(std::string("const p = ") + pet +
                               "; if (!p || Number(p.dataset.frames) < 3) return false;"
                               " const r = p.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
                           60s);
  auto window = program.window();
  if (!box || !window) {
    std::fputs("dorv-pet-look: the pet never drew\n", stderr);
    return 1;
  }
  const int left = window->x + static_cast<int>((*box)[0].get<double>());
  const int top = window->y + static_cast<int>((*box)[1].get<double>());
  const int width = static_cast<int>((*box)[2].get<double>());
  const int height = static_cast<int>((*box)[3].get<double>());

  // From the first breath's start (a reload: the pet starts idle and takes its pictures afresh)
  // through two rounds of the pictures.
  (void)page.execute("location.reload();");
  // The page's loop phase and position, read as often as the driver answers.
  std::mutex lock;
  Reading state;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto now = page.execute(std::string("const p = ") + pet +
                              "; return [p.dataset.loop ?? '', Number(p.dataset.loopAt ?? -1)];");
      if (!now) continue;
      std::lock_guard held(lock);
      state.phase = (*now)[0].get<std::string>();
      state.at = (*now)[1].get<int>();
    }
  });
  std::vector<Reading> readings;
  const auto until = std::chrono::steady_clock::now() + 90s;
  int rounds = 0;
  int previous_at = -1;
  while (std::chrono::steady_clock::now() < until && rounds < 2) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    Reading reading;
    {
      std::lock_guard held(lock);
      reading.phase = state.phase;
      reading.at = state.at;
    }
    reading.rgb.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        unsigned char* out = &reading.rgb[(std::size_t(y) * width + x) * 3];
        out[0] = (pixel >> 16) & 0xff;
        out[1] = (pixel >> 8) & 0xff;
        out[2] = pixel & 0xff;
      }
    XDestroyImage(image);
    if (reading.phase == "playing" && previous_at > reading.at) rounds += 1;
    if (reading.phase == "playing") previous_at = reading.at;
    if (readings.empty() || readings.back().rgb != reading.rgb) readings.push_back(std::move(reading));
    std::this_thread::sleep_for(20ms);
  }
  done = true;
  reader.join();
  (void)program.stop();

  // Live: the first breath on the live canvas, away from the start of the capture and from the
  // fade. Played: pure pictures on a later round.
  std::vector<const Reading*> live, played, faded;
  for (const Reading& reading : readings) {
    if (reading.phase == "capturing" && reading.at >= 2 && reading.at < kLoopFrames - 2) live.push_back(&reading);
    if (reading.phase == "playing" && reading.at >= kBlend + 2 && reading.at < kLoopFrames - 2)
      played.push_back(&reading);
    if (reading.phase == "playing" && reading.at >= kLoopFrames + 1 && reading.at < kKept - 1)
      faded.push_back(&reading);
  }
  if (live.size() < 10 || played.size() < 10) {
    std::fprintf(stderr, "dorv-pet-look: too few readings (%zu live, %zu played)\n", live.size(), played.size());
    return 1;
  }
  std::vector<double> successive;
  for (std::size_t i = 1; i < live.size(); ++i) successive.push_back(mean_difference(live[i - 1]->rgb, live[i]->rgb));
  struct Pair {
    double difference;
    const Reading* live;
    const Reading* played;
  };
  // Each reading with the live one it differs least from, the pairs in order of their difference.
  const auto paired = [&](const std::vector<const Reading*>& readings) {
    std::vector<Pair> pairs;
    for (const Reading* one : readings) {
      Pair best{1e9, nullptr, one};
      for (const Reading* other : live) {
        const double difference = mean_difference(one->rgb, other->rgb);
        if (difference < best.difference) best = {difference, other, one};
      }
      pairs.push_back(best);
    }
    std::ranges::sort(pairs, {}, &Pair::difference);
    return pairs;
  };
  const std::vector<Pair> pairs = paired(played);
  const std::vector<Pair> fade = paired(faded);
  std::ranges::sort(successive);
  const Pair& middle = pairs[pairs.size() / 2];
  std::printf(
      "The stage pet (%d x %d px), %zu live and %zu played readings. Mean pixel difference of 255 per channel:\n"
      "  a played picture and the live frame of its phase: min %.2f %%, median %.2f %%, max %.2f %%\n"
      "  a picture of the fade and the live frame nearest: %s\n"
      "  two successive live frames (for scale):           min %.2f %%, median %.2f %%, max %.2f %%\n"
      "The middle pair (live at position %d, played at %d) side by side, live on the left: %s\n",
      width, height, live.size(), played.size(), pairs.front().difference, middle.difference, pairs.back().difference,
      fade.empty() ? "none read"
                   : fmt::format("min {:.2f} %, median {:.2f} %, max {:.2f} %", fade.front().difference,
                                 fade[fade.size() / 2].difference, fade.back().difference)
                         .c_str(),
      successive.front(), successive[successive.size() / 2], successive.back(), middle.live->at, middle.played->at,
      argv[1]);
  if (!write_side_by_side(argv[1], width, height, middle.live->rgb, middle.played->rgb)) {
    std::fputs("dorv-pet-look: the PNG could not be written\n", stderr);
    return 1;
  }
  XCloseDisplay(display);
  return 0;
}
