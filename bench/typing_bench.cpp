// Typing by the desktop agent at its pace (one UTF-16 unit per 3 ms plus the injection), measured
// on the session's X display: 2,000 Persian and 2,000 CJK characters typed into a fixture window
// through perform_desktop_action, as a `type` step sends them, beside 2,000 Latin letters that the
// keyboard has (the floor: injection alone, no key lent). Persian needs a few dozen lent key codes,
// CJK a new batch of them every few characters. The texts take turns in each round; prints min,
// median and max per UTF-16 unit over the rounds, what the injection adds to the 3 ms pace, and
// how far each text is from the floor. Run inside scripts/desktop-session.sh (scripts/bench.sh does).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent/desktop_input.h"
#include "common/utf8.h"
#include "support/fixture_window.h"

namespace dorv {
namespace {

constexpr int kRuns = 3;
constexpr std::size_t kUnits = 2000;

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string persian_text() {
  const std::u32string sentence = U"سلام دنیا، این یک متن آزمایشی برای تایپ فارسی است و گچ پژ ژ ";
  std::u32string text;
  while (text.size() < kUnits) text += sentence;
  text.resize(kUnits);
  return text;
}

std::u32string cjk_text() {
  std::u32string text;
  for (std::size_t i = 0; i < kUnits; ++i) text.push_back(static_cast<char32_t>(0x4e00 + (i * 37) % 6000));
  return text;
}

struct Figures {
  double min, median, max;
};
Figures spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

int run() {
  auto desktop = platform::open_x11_desktop_windows();
  auto input = platform::open_x11_input_injector();
  auto grabber = platform::open_x11_screen_grabber();
  if (!desktop || !input || !grabber) {
    std::fprintf(stderr, "typing bench: no display (run inside scripts/desktop-session.sh)\n");
    return 1;
  }
  platform::GioDesktopPrograms programs;
  BrowserLauncher browsers{[](std::string_view) -> Result<std::filesystem::path> { return failure("none"); }};
  BrowserChoiceState choice;
  AgentFlags flags;
  DesktopHands hands{**desktop, **input, **grabber, programs, browsers, choice, OwnWindows{getpid(), {}},
                     nullptr,   flags};
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(1);
  const TaskGeneration generation{counter, 1};

  struct Text {
    const char* name;
    std::u32string characters;
  };
  // One window takes every run; its log is counted from where the run began.
  test::FixtureWindowOptions options;
  options.title = "Typing";
  options.geometry = "800x600+300+200";
  auto window = test::FixtureWindow::start(options);
  if (!window) return 1;
  for (int i = 0; i < 100 && (*desktop)->active_window() != window->id(); ++i) {
    (*desktop)->request_activation(window->id());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The X focus follows the window manager's choice a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto typed_so_far = [&] {
    std::size_t count = 0;
    for (const std::string& line : window->events()) count += line.starts_with("char ");
    return count;
  };

  // Latin letters are on the keyboard: their figure is the injection alone, the floor of the others.
  std::u32string latin;
  while (latin.size() < kUnits) latin += U"the quick brown fox jumps over the lazy dog ";
  latin.resize(kUnits);
  // The texts take turns in each round, so that the load of a shared machine weighs on all alike.
  const std::vector<Text> texts{
      {"Latin (floor: no key lent)", latin}, {"Persian", persian_text()}, {"CJK", cjk_text()}};
  std::vector<std::vector<double>> per_unit(texts.size());
  for (int round = 0; round < kRuns; ++round) {
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const Text& text = texts[t];
      const std::string utf8 = utf8_of(text.characters);
      const std::size_t before = typed_so_far();
      const auto started = std::chrono::steady_clock::now();
      const Status typed = perform_desktop_action(hands, actions::Type{utf8}, window->id(), generation, 0, 0);
      const double elapsed =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (!typed) {
        std::fprintf(stderr, "typing bench: %s (%s, after %zu characters)\n", typed.error().c_str(), text.name,
                     typed_so_far() - before);
        return 1;
      }
      std::size_t arrived = 0;
      for (int i = 0; i < 200; ++i) {
        arrived = typed_so_far() - before;
        if (arrived >= kUnits) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (arrived != kUnits) std::fprintf(stderr, "typing bench: %zu of %zu characters arrived\n", arrived, kUnits);
      per_unit[t].push_back(elapsed / kUnits);
    }
  }
  const double floor = spread(per_unit[0]).median;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const Figures figures = spread(per_unit[t]);
    std::printf(
        "typing %zu %s characters: per UTF-16 unit min %.2f ms, median %.2f ms, max %.2f ms "
        "(the 3 ms pace plus %.2f ms of injection and batching; %+.2f ms against the floor)\n",
        kUnits, texts[t].name, figures.min, figures.median, figures.max, figures.median - 3.0, figures.median - floor);
  }
  return 0;
}

}  // namespace
}  // namespace dorv

int main() { return dorv::run(); }
