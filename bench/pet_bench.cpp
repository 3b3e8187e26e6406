// What the companion's pet costs in the real program: the memory (PSS) of the program's whole
// process tree and its processor use over 10 s, in each state a person leaves the program in: the
// full panel, "Dorv’s world" open (Preferences → Dorv’s world, its gallery drawing the tiles in
// view), the full panel with reduced motion, the dock pinned, the dock folded into its strip and the
// window minimised; beside the same program with its page opened with `?pet=off` (every pet's
// place keeps its initial, the gallery's tiles stay empty and no 3D chunk is fetched). The frames
// the pets drew during each measurement are counted from their containers (the gallery's are not
// among them). Bounds: folded and minimised, the pet draws nothing and costs within 1 percentage
// point of one core of the program without it. On a software renderer (Mesa's, as here) the idle
// pet's whole program stays within 10 % of one core in the full panel and 8 % in the pinned dock;
// on a GPU those figures are reported. In the full panel the pet adds at most 100 MB to the
// program's memory. Before the states, the first switch to each section of the
// side bar is timed in both programs, on each of several fresh loads of the page and given as
// their median (one load's figure moves with what the page's start still does when the click
// comes), and then, with a key connected, two requests in the conversation: Enter to the request
// leaving (a question typed into the composer at a fast typist's pace and Enter pressed, through
// XTest, as a person's keyboard gives them, timed from the Enter key sent until the fake provider
// has the model call, and of it the time until the page's first handler of the key ran) and one
// ask in the window (the page's own `ask` command through its shell bridge, timed in the page from
// the call to its answer, the fake answering after 50 ms),
// beside a bare libcurl POST of the same call. The first switches are bounded at 1.3 times the same
// without the pet, the two requests at 1.2 times. Before both, one start of the program that is not measured fills the
// desktop's caches, as a person's first start does (fill_desktop_caches).
//   dorv-pet-bench [--busy] [--rounds N] [--states N]
// With DORV_TEST_LAUNCHER set to another build of the test launcher, that one is measured (two
// builds compared in one desktop session).
// With --busy, a busy loop runs on each core throughout, beside both programs. With --rounds, each
// program goes through the states N times in a row (the pet poked awake before each round's first
// state, so that it goes from a reaction back to idle), and each state's figures are given as min /
// median / max over the rounds, with the memory of each round in turn: a pet whose memory grows
// from round to round shows it there. With --states, only the first N states are measured, without
// the first switches and the requests. After the figures come the stage pet's last switches between
// its live drawing and its pictures, each with its cause, as the page notes them (`data-loop-log`).
// Run on an X display with a window manager (scripts/bench.sh starts one).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bare_post.h"
#include "common/utf8.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program.h"
#include "spread.h"
#include "support/process_tree.h"
#include "support/x11_keys.h"

// After the program's own headers, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_workspace.h"
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
using dorv::failure;
using dorv::Json;
using dorv::Provider;
using dorv::Result;
using dorv::Status;
using dorv::test::FakeAnswer;
using dorv::test::FakeProviders;
using dorv::test::FakeRoute;
using dorv::test::RealProgram;
using dorv::test::WebDriverSession;

// The bench's own connection to the display: a person's pointer and the window manager's buttons.
class Desk {
 public:
  Desk() : display_(XOpenDisplay(nullptr)) {}
  ~Desk() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  // The pointer to the screen's bottom left corner, away from every window the program has.
  void pointer_away() { pointer_to(0, DisplayHeight(display_, DefaultScreen(display_)) - 1); }
  // Where the pointer is, in root coordinates.
  std::pair<int, int> pointer() const {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &window_x, &window_y, &buttons);
    return {x, y};
  }
  // A click of the left button where the pointer is.
  void click() {
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
  }
  // The keys of `text` one after the other, `pace` apart, as a person types them; false when the
  // keyboard has no key for one.
  bool type(std::string_view text, std::chrono::milliseconds pace) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool typed = dorv::test::press_text_keys(display_, text.substr(i, 1));
      XSync(display_, False);
      if (!typed) return false;
      std::this_thread::sleep_for(pace);
    }
    return true;
  }
  void press(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }
  void minimise(unsigned long window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
  }
  // A minimised window shown again, as a task bar does.
  void restore(unsigned long window) {
    XMapRaised(display_, window);
    XSync(display_, False);
  }
  void workspace(long number) { dorv::test::switch_workspace(display_, number); }
  // The workspace the program's window opened on (the one shown then), and another one.
  void remember_home() { home_ = dorv::test::current_workspace(display_); }
  long home() const { return home_; }
  long away() const {
    return (home_ + 1) % std::max(2L, dorv::test::root_cardinal(display_, "_NET_NUMBER_OF_DESKTOPS", 2));
  }
  // Until the window is shown or unmapped, looked at every 50 ms for at most 10 s.
  bool wait_viewable(unsigned long window, bool viewable) {
    for (int look = 0; look < 200; ++look) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, window, &attributes) != 0 && (attributes.map_state == IsViewable) == viewable)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  Display* display_;
  long home_ = 0;
};

constexpr auto kSettle = 3s;
constexpr auto kPicturesTaken = 20s;
constexpr auto kMeasure = 10s;
constexpr double kBoundPoints = 1.0;
// With the pet over without it, for the medians of the first switches, and of the two requests of
// the conversation (nothing a person waits for queues behind the pet's frames).
constexpr double kSwitchRatio = 1.3;
constexpr double kRequestRatio = 1.2;
// Fresh page loads per program whose first switches are timed: enough for the median to stand
// above one load's chance.
constexpr int kFirstSwitchLoads = 5;
constexpr int kEnterRounds = 10;
constexpr int kAskRounds = 20;
// How long the fake takes to answer a model call, as a provider does.
constexpr auto kAnswerDelay = 50ms;
constexpr const char* kKey = "gsk_pet_bench_0123456789abcdef";
constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kQuestion = "What should I pack for the sea?";
// A fast typist's pace. All the keys at once would be no person's typing: the web view hands the
// page one key at a time, so a burst queues every key behind the one before, and behind the pet's
// frames, and Enter behind them all.
constexpr auto kKeyPace = 100ms;
constexpr const char* kAnswer = "Water, a hat and a towel.";

struct Figure {
  double pss_mb = 0;
  double cpu_percent = 0;  // of one core
  long frames = 0;         // drawn by every pet during the measurement
  std::string switches;    // the stage pet's last switches between live and pictures, with their causes
};

enum class Pet { shown, off };

long frames_drawn(WebDriverSession& page) {
  auto frames = page.execute(
      "return [...document.querySelectorAll('.dorv-canvas')].reduce((n, p) => n + Number(p.dataset.frames || 0), 0);");
  return frames && frames->is_number() ? frames->get<long>() : 0;
}

double tree_cpu(pid_t root) {
  double seconds = 0;
  for (pid_t member : dorv::test::process_tree(root)) seconds += dorv::test::cpu_seconds(member);
  return seconds;
}

// The program's tree measured as it is now, once it has settled: on a software renderer that is
// also once each idle pet has drawn the breath it then plays from pictures (for at most
// kPicturesTaken: a pet that went out of sight while it drew them finishes when seen again).
Figure measure(RealProgram& program, pid_t root) {
  std::this_thread::sleep_for(kSettle);
  (void)program.page().wait_for("return document.querySelector('.dorv-canvas[data-loop=capturing]') === null;",
                                kPicturesTaken);
  const long frames_before = frames_drawn(program.page());
  auto page_from = program.page().execute("return Math.round(performance.now());");
  const double cpu_before = tree_cpu(root);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kMeasure);
  const double cpu_after = tree_cpu(root);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figure figure;
  figure.frames = frames_drawn(program.page()) - frames_before;
  figure.cpu_percent = 100.0 * (cpu_after - cpu_before) / elapsed;
  long pss = 0;
  for (pid_t member : dorv::test::process_tree(root)) pss += dorv::test::pss_kib(member);
  figure.pss_mb = static_cast<double>(pss) / 1024.0;
  auto switches =
      program.page().execute("return document.querySelector('.stage .dorv-canvas')?.dataset.loopLog ?? '';");
  auto page_to = program.page().execute("return Math.round(performance.now());");
  if (switches && switches->is_string())
    figure.switches = "measured " + (page_from ? page_from->dump() : "?") + "-" + (page_to ? page_to->dump() : "?") +
                      ": " + switches->get<std::string>();
  return figure;
}

Status done(const Result<Json>& result) {
  if (!result) return failure(result.error());
  return {};
}

Status click(WebDriverSession& page, const std::string& css) {
  auto element = page.wait_for_element(css);
  if (!element) return failure(css + ": " + element.error());
  return page.click(*element);
}

// The first tab of that title, clicked.
Status open_tab(WebDriverSession& page, const std::string& title) {
  auto opened = page.execute(
      "const tab = [...document.querySelectorAll('button, [role=tab]')].find("
      "(e) => e.textContent.trim() === arguments[0]); if (tab) tab.click(); return !!tab;",
      Json::array({title}));
  if (!opened) return failure(opened.error());
  if (!opened->is_boolean() || !opened->get<bool>()) return failure("no tab " + title);
  return {};
}

// The switch flipped in the preferences, and the conversation shown again, as at the start.
Status set_reduced_motion(WebDriverSession& page, bool on) {
  if (auto opened = open_tab(page, "Preferences"); !opened) return opened;
  const std::string wanted = on ? "true" : "false";
  auto state = page.wait_for("return document.querySelector('[aria-label=\"Reduced motion\"]') !== null;");
  if (!state) return failure("no Reduced motion switch: " + state.error());
  auto now =
      page.execute("return document.querySelector('[aria-label=\"Reduced motion\"]').getAttribute('aria-checked');");
  if (now && now->is_string() && now->get<std::string>() != wanted) {
    if (auto flipped = click(page, "[aria-label='Reduced motion']"); !flipped) return flipped;
  }
  if (auto set = done(page.wait_for(
          std::string("return document.querySelector('.app').classList.contains('reduced') === ") + wanted + ";"));
      !set)
    return set;
  return open_tab(page, "Conversation");
}

// Preferences → Dorv’s world, once its gallery draws the tiles in view; without the pet, once the
// tiles are there.
Status open_world(WebDriverSession& page, Pet pet) {
  if (auto opened = open_tab(page, "Preferences"); !opened) return opened;
  if (auto opened = open_tab(page, "Dorv’s world"); !opened) return opened;
  if (pet == Pet::off)
    return done(page.wait_for("return document.querySelectorAll('.mood-grid .mood-thumbnail').length > 0;"));
  auto drawn =
      page.wait_for("return Number(document.querySelector('.mood-grid')?.dataset.visiblePreviews ?? 0) > 0;", 60s);
  if (!drawn) return failure("the gallery never drew: " + drawn.error());
  return {};
}

// The name followed by spaces up to that many characters (printf's widths count bytes, and a name
// may hold a curly apostrophe).
std::string padded(std::string name, std::size_t width) {
  const std::size_t characters = dorv::decode_utf8(name).value_or(std::u32string{}).size();
  if (characters < width) name.append(width - characters, ' ');
  return name;
}

// The first switch to each section of the side bar, from the click until the section's screen is
// there (its chunk fetched and rendered) and its frame is on its way, in ms by section.
Result<std::vector<std::pair<std::string, double>>> first_switches(WebDriverSession& page) {
  // The section shown at start is shown again afterwards, for the states that follow.
  auto times = page.execute(R"JS(return (async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    // Each button looked up again by its name when used: a stale node would take no click.
    const named = (label) => [...document.querySelectorAll('.sidebar button')].find(
      (button) => button.getAttribute('aria-label') === label);
    const shown = (label) => named(label)?.getAttribute('aria-current') === 'page' &&
      [...(document.querySelector('main.content')?.children ?? [])].some((child) => !child.classList.contains('subtabs'));
    const out = [];
    const labels = [...document.querySelectorAll('.sidebar button')].map((button) => button.getAttribute('aria-label'));
    const initial = document.querySelector('.sidebar button[aria-current=page]')?.getAttribute('aria-label');
    // Short of the driver's own limit for a script, so that a switch that never ends says where.
    const deadline = performance.now() + 25000;
    for (const label of labels) {
      if (named(label)?.getAttribute('aria-current') === 'page') continue;
      const start = performance.now();
      named(label)?.click();
      await frame();
      while (!shown(label)) {
        if (performance.now() > deadline)
          return {stuck: label, current: named(label)?.getAttribute('aria-current') ?? null,
                  content: document.querySelector('main.content')?.outerHTML.slice(0, 400) ?? null, done: out};
        await frame();
      }
      await frame();
      out.push([label, performance.now() - start]);
    }
    if (initial) named(initial)?.click();
    await frame();
    return out;
  })();)JS");
  if (!times) return failure(times.error());
  std::vector<std::pair<std::string, double>> out;
  if (!times->is_array()) return failure("a switch never showed its screen: " + times->dump());
  for (const Json& row : *times) out.emplace_back(row.at(0).get<std::string>(), row.at(1).get<double>());
  return out;
}

// The composer's field clicked with the bench's pointer, as a person gives it the keyboard, unless
// it has it already.
Status focus_composer(RealProgram& program, Desk& desk) {
  const std::string focused =
      "return document.hasFocus() && document.activeElement === document.querySelector('.composer textarea');";
  if (auto now = program.page().execute(focused); now && now->is_boolean() && now->get<bool>()) return {};
  auto middle = program.settled_middle("return document.querySelector('.composer textarea');");
  if (!middle) return failure("the composer: " + middle.error());
  desk.pointer_to(middle->first, middle->second);
  desk.click();
  return done(program.page().wait_for(focused, 10s));
}

// How long Enter took until the request left, and the part of it until the page's first handler of
// the key ran, in ms.
struct EnterTimes {
  double request = 0;
  double key_in_page = 0;
};

// The question typed into the composer and sent with Enter, both through XTest: from the Enter key
// sent until the fake provider has the model call. Returns once the answer shows.
Result<EnterTimes> enter_to_request(RealProgram& program, Desk& desk) {
  WebDriverSession& page = program.page();
  if (auto focused = focus_composer(program, desk); !focused) return failure(focused.error());
  // The page notes, by the wall clock the bench reads too, when Enter's first handler runs.
  if (auto noted = page.execute(
          "if (!window.__benchEnter) window.addEventListener('keydown', (event) => { if (event.key === 'Enter') "
          "window.__benchEnter = performance.timeOrigin + performance.now(); }, true); window.__benchEnter = 0;");
      !noted)
    return failure(noted.error());
  if (!desk.type(kQuestion, kKeyPace)) return failure("the keyboard has no key for a character of the question");
  if (auto typed = done(page.wait_for(
          "return document.querySelector('.composer textarea').value === " + Json(kQuestion).dump() + ";", 20s));
      !typed)
    return failure("the question never filled the composer: " + typed.error());
  FakeProviders& fakes = program.fakes();
  const std::size_t before = fakes.request_count();
  const auto sent = std::chrono::steady_clock::now();
  const auto sent_wall = std::chrono::system_clock::now();
  desk.press(XK_Return);
  // The call may follow other requests, such as a fresh model list.
  const auto call = fakes.wait_for_request(
      before,
      [](const dorv::test::FakeProviderRequest& request) {
        return request.provider == Provider::Groq && request.route == FakeRoute::Call;
      },
      30s);
  if (!call) return failure("no model call came after Enter");
  EnterTimes times;
  times.request = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  auto answered = page.wait_for(
      "const last = [...document.querySelectorAll('.chat-log .message')].at(-1);"
      "return !document.querySelector('.task-feedback') && last?.dataset.role === 'assistant' && "
      "last.textContent.includes(" +
          Json(kAnswer).dump() + ");",
      30s);
  if (!answered) return failure("the answer never showed: " + answered.error());
  auto in_page = page.execute("return window.__benchEnter;");
  if (!in_page || !in_page->is_number() || in_page->get<double>() <= 0) return failure("the page saw no Enter");
  times.key_in_page =
      in_page->get<double>() - std::chrono::duration<double, std::milli>(sent_wall.time_since_epoch()).count();
  return times;
}

// One ask invoked from the page through its shell bridge, as the composer's request sends it: in ms
// by the page's clock from the call to its answer.
Result<double> ask_in_page(WebDriverSession& page, const Json& request) {
  auto timed = page.execute(R"JS(const request = arguments[0];
    return (async () => {
      const start = performance.now();
      try {
        const answer = await window.__DORV_SHELL__.invoke('ask', request);
        return {ms: performance.now() - start, text: String(answer?.text)};
      } catch (err) {
        return {err: String(err)};
      }
    })();)JS",
                            Json::array({request}));
  if (!timed) return failure(timed.error());
  if (!timed->contains("ms") || (*timed)["text"].get<std::string>().find(kAnswer) == std::string::npos)
    return failure("ask: " + timed->dump());
  return (*timed)["ms"].get<double>();
}

struct Requests {
  std::vector<double> enter;        // Enter to the request leaving, ms per round
  std::vector<double> key_in_page;  // of it, until the page's first handler of the key ran
  std::vector<double> ask;          // one ask in the window, ms per round
  std::vector<double> floor;        // a bare POST of the same call, ms per round
};

// The two requests of the conversation, each after one round that is not counted, and the floor
// taking turns with the asks; the section shown before is shown again, and the pointer put back.
Result<Requests> requests(RealProgram& program, Desk& desk) {
  WebDriverSession& page = program.page();
  auto shown = page.execute(
      "return document.querySelector('.sidebar button[aria-current=page]')?.getAttribute('aria-label') ?? null;");
  if (!shown) return failure(shown.error());
  const auto pointer = desk.pointer();
  if (auto opened = dorv::test::open_conversation(page); !opened) return failure(opened.error());
  Requests out;
  for (int round = 0; round <= kEnterRounds; ++round) {
    auto times = enter_to_request(program, desk);
    if (!times) return failure("Enter, round " + std::to_string(round) + ": " + times.error());
    if (round == 0) continue;
    out.enter.push_back(times->request);
    out.key_in_page.push_back(times->key_in_page);
  }

  auto connections = page.execute("return window.__DORV_SHELL__.invoke('list_connections', {});");
  if (!connections || !connections->is_array() || connections->empty())
    return failure("no connection listed: " + (connections ? connections->dump() : connections.error()));
  Json request = {{"text", kQuestion},     {"connectionId", (*connections)[0]["id"]},
                  {"model", kModel},       {"screen", false},
                  {"attachment", nullptr}, {"history", Json::array()},
                  {"project", false},      {"autoRoute", false},
                  {"diagnostic", false}};
  request["taskId"] = "pet-bench-ask-warm";
  if (auto warm = ask_in_page(page, request); !warm) return failure(warm.error());
  const auto calls = program.fakes().requests(Provider::Groq, FakeRoute::Call);
  const auto options = program.fakes().client_options();
  if (calls.empty() || !options.ca_file) return failure("the fake saw no call");
  dorv::bench::BarePost floor(calls.back(), options.connect_to, *options.ca_file, dorv::bench::CaFolder::Cleared);
  if (!floor.send()) return failure("the bare POST failed");
  for (int round = 0; round < kAskRounds; ++round) {
    // Each side first in its own half of the rounds.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + round) % 2 == 0) {
        request["taskId"] = "pet-bench-ask-" + std::to_string(round);
        auto ms = ask_in_page(page, request);
        if (!ms) return failure("ask, round " + std::to_string(round) + ": " + ms.error());
        out.ask.push_back(*ms);
      } else {
        const auto start = std::chrono::steady_clock::now();
        if (!floor.send()) return failure("the bare POST failed");
        out.floor.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    }
  }

  desk.pointer_to(pointer.first, pointer.second);
  if (shown->is_string()) {
    if (auto back = click(page, ".sidebar button[aria-label=" + shown->dump() + "]"); !back)
      return failure(back.error());
  }
  return out;
}

struct State {
  const char* name;
  std::function<Status(RealProgram&, Desk&, Pet)> enter;
  bool bounded;
  double software_cap = 0;  // % of one core the whole program may take with the pet; 0: none
  double pss_over_mb = 0;   // MB the pet may add to the whole program's memory; 0: reported
};

// The first switch to a section, ms on each load of the page.
struct Switches {
  std::string section;
  std::vector<double> loads;
};

struct Run {
  std::vector<std::vector<Figure>> figures;  // by state, then by round
  std::vector<Switches> switches;            // in the side bar's order
  Requests requests;
};

// Once the stage's pet has drawn its first frames.
Status pet_drawn(WebDriverSession& page) {
  auto drawn = page.wait_for(
      "const p = document.querySelector('.stage .dorv-canvas'); return !!p && Number(p.dataset.frames) > 3;", 60s);
  if (!drawn) return failure("the pet never drew: " + drawn.error());
  return {};
}

// A program's first start on a desktop fills caches that are the user's and outlive it: GStreamer's
// plugin registry, which the page's first sound (the side bar's tap) builds by scanning every plugin
// in a helper process while the page waits (a second or more here), and Mesa's shader cache. A
// person's program finds them filled from then on; the bench's fresh desktop session has them empty,
// and the program it measured first would pay for them in its first click. So one start of the
// program with the pet, not measured, fills them for both.
Status fill_desktop_caches() {
  RealProgram program(std::filesystem::path(DORV_BENCH_OUTPUT) / "first-start");
  if (auto started = program.start(); !started) return started;
  WebDriverSession& page = program.page();
  if (auto drawn = pet_drawn(page); !drawn) return drawn;
  // The section already shown, clicked again: its tap sounds and nothing else changes.
  if (auto tapped = done(page.execute("document.querySelector('.sidebar button[aria-current=page]').click();"));
      !tapped)
    return tapped;
  return program.stop();
}

// The program's own address loaded afresh, once the full panel shows and, with the pet, the pet
// has drawn.
Status load_page(WebDriverSession& page, Pet pet) {
  const char* address = pet == Pet::off ? "dorv://localhost/?pet=off" : "dorv://localhost/";
  if (auto opened = page.navigate(address); !opened) return opened;
  if (auto grown =
          page.wait_for("return innerWidth > 760 && innerHeight > 600 && !!document.querySelector('.stage');", 30s);
      !grown)
    return failure("the full panel never showed: " + grown.error());
  if (pet == Pet::shown) return pet_drawn(page);
  return {};
}

// Before each round, the full panel on screen again (after the first round the window is on a
// workspace the desktop no longer shows) and, with the pet, the pet poked awake and back to idle.
Status next_round(RealProgram& program, Desk& display, Pet pet, int round) {
  WebDriverSession& page = program.page();
  if (round > 0) {
    // The workspace the window opened on (the states' last one goes on from it to another).
    display.workspace(display.home());
    auto window = program.window();
    if (!window) return failure("no window");
    if (!display.wait_viewable(window->id, true)) return failure("the window stayed away");
    if (auto shown = done(page.wait_for("return !document.hidden;", 10s)); !shown) return shown;
  }
  if (pet == Pet::off) return {};
  if (auto seen =
          done(page.wait_for("return document.querySelector('.stage .dorv-canvas')?.dataset.seen !== 'false';", 10s));
      !seen)
    return seen;
  if (auto poked = click(page, ".stage .dorv-canvas"); !poked) return poked;
  if (auto woke =
          done(page.wait_for("return document.querySelector('.stage .dorv-canvas')?.dataset.mood === 'wake';", 10s));
      !woke)
    return woke;
  return done(page.wait_for("return document.querySelector('.stage .dorv-canvas')?.dataset.mood === 'idle';", 20s));
}

// `renderer`, when given, gets how the shell says the page's WebGL is drawn.
// With `quick`, only the states are measured: no first switches, no requests.
Result<Run> run(Pet pet, const std::vector<State>& states, int rounds, bool quick, std::string* renderer = nullptr) {
  RealProgram program(std::filesystem::path(DORV_BENCH_OUTPUT) / (pet == Pet::shown ? "pet" : "no-pet"));
  FakeProviders& fakes = program.fakes();
  fakes.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
  fakes.set_answer(
      Provider::Groq, FakeRoute::Call,
      FakeAnswer::json(200, dorv::test::fake_call_answer(Provider::Groq, Json({{"answer", kAnswer}}).dump()))
          .after(kAnswerDelay));
  // Started with a key, as a person who talks to it has one.
  if (auto started = dorv::test::start_with_key(program, kKey); !started) return failure(started.error());
  WebDriverSession& page = program.page();
  Run measured;
  // Both programs measure pages freshly loaded after the key was pasted, so that neither has drawn
  // a section the other has not; the requests and the states below find the last of them.
  // A load on which a switch never showed its screen is said and loaded again, once, so that the
  // states after it are still measured.
  bool again = false;
  for (int load = 0; load < (quick ? 1 : kFirstSwitchLoads); ++load) {
    if (auto loaded = load_page(page, pet); !loaded) return failure(loaded.error());
    if (quick) break;
    auto switches = first_switches(page);
    if (!switches && !again) {
      std::fprintf(stderr, "dorv-pet-bench: a first switch, loaded again: %s\n", switches.error().c_str());
      again = true;
      --load;
      continue;
    }
    if (!switches) return failure("the first switch to each section: " + switches.error());
    for (auto& [section, ms] : *switches) {
      auto known = std::ranges::find(measured.switches, section, &Switches::section);
      if (known == measured.switches.end()) known = measured.switches.insert(known, {section, {}});
      known->loads.push_back(ms);
    }
  }
  auto window = program.window();
  if (!window || window->pid <= 0) return failure("the program's window does not tell its process");
  Desk display;
  if (!display) return failure("no X display");
  display.remember_home();
  if (renderer) {
    auto kind = page.execute("return window.__DORV_SHELL__.invoke('shell:app.renderer', {});");
    *renderer = kind && kind->is_string() ? kind->get<std::string>() : "unknown";
  }
  if (!quick) {
    auto asked = requests(program, display);
    if (!asked) return failure("the requests of the conversation: " + asked.error());
    measured.requests = std::move(*asked);
  }
  measured.figures.resize(states.size());
  for (int round = 0; round < rounds; ++round) {
    if (auto back = next_round(program, display, pet, round); !back)
      return failure("round " + std::to_string(round + 1) + ": " + back.error());
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (auto entered = states[i].enter(program, display, pet); !entered)
        return failure(std::string(states[i].name) + ": " + entered.error());
      measured.figures[i].push_back(measure(program, window->pid));
    }
  }
  (void)program.stop();
  return measured;
}

}  // namespace

// One busy loop per core for the whole run, beside the programs measured: `--busy`.
class BusyCores {
 public:
  BusyCores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
      loops_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    stop_.store(true);
    for (std::thread& loop : loops_) loop.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  std::size_t count() const { return loops_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

int main(int argc, char** argv) {
  bool busy = false;
  int rounds = 1;
  std::size_t only = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--busy") {
      busy = true;
    } else if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--states" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      only = static_cast<std::size_t>(std::atoi(argv[++i]));
    } else {
      std::fputs("usage: dorv-pet-bench [--busy] [--rounds N] [--states N]\n", stderr);
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("dorv-pet-bench: needs an X display with a window manager (scripts/bench.sh starts one)\n", stderr);
    return 1;
  }
  std::vector<State> states{
      {"full panel, pet idle", [](RealProgram&, Desk&, Pet) -> Status { return {}; }, false, 10, 100},
      {"Dorv’s world open", [](RealProgram& program, Desk&, Pet pet) { return open_world(program.page(), pet); },
       false},
      {"full panel, reduced motion",
       [](RealProgram& program, Desk&, Pet) { return set_reduced_motion(program.page(), true); }, false},
      {"dock pinned",
       [](RealProgram& program, Desk&, Pet) -> Status {
         WebDriverSession& page = program.page();
         if (auto off = set_reduced_motion(page, false); !off) return off;
         if (auto collapsed = click(page, "button[aria-label='Collapse Dorv']"); !collapsed) return collapsed;
         auto pinned =
             page.execute("return document.querySelector('.top-dock')?.classList.contains('dock-pinned') ?? null;");
         if (!pinned || !pinned->is_boolean()) return failure("no dock");
         if (!pinned->get<bool>()) {
           if (auto pin = click(page, ".top-dock button[aria-label='Hide menu until the pointer is here']"); !pin)
             return pin;
         }
         return done(page.wait_for("return document.querySelector('.top-dock.dock-pinned') !== null;"));
       },
       false, 8},
      {"dock as its strip",
       [](RealProgram& program, Desk& display, Pet) -> Status {
         WebDriverSession& page = program.page();
         if (auto unpin = click(page, ".top-dock button[aria-label='Menu stays open']"); !unpin) return unpin;
         // The pointer passes over the dock and leaves it; the dock folds once it has waited for it
         // to come back.
         auto window = program.window();
         if (!window) return failure("no window");
         display.pointer_to(window->x + window->width / 2, window->y + window->height / 2);
         std::this_thread::sleep_for(500ms);
         display.pointer_away();
         return done(
             page.wait_for("return document.querySelector('.top-dock.dock-auto:not(.chat-expanded)') !== null;", 10s));
       },
       true},
      {"window minimised",
       [](RealProgram& program, Desk& display, Pet) -> Status {
         // Back to the full panel, which is then minimised as a person would from the title bar. The
         // folded dock opens under the pointer first.
         auto docked = program.window();
         if (!docked) return failure("no window");
         display.pointer_to(docked->x + docked->width / 2, docked->y + docked->height / 2);
         if (auto unfolded = done(
                 program.page().wait_for("return document.querySelector('.top-dock.chat-expanded') !== null;", 10s));
             !unfolded)
           return unfolded;
         display.pointer_away();
         if (auto open = click(program.page(), "button[aria-label='Open full menu']"); !open) return open;
         if (auto grown = done(program.page().wait_for("return innerWidth > 760 && innerHeight > 600;", 20s)); !grown)
           return grown;
         std::this_thread::sleep_for(2s);
         auto window = program.window();
         if (!window) return failure("no window");
         display.minimise(window->id);
         return done(program.page().wait_for("return document.hidden;", 10s));
       },
       true},
      {"on another workspace",
       [](RealProgram& program, Desk& display, Pet pet) -> Status {
         // Shown again, then left on its workspace as a person goes to another one.
         auto window = program.window();
         if (!window) return failure("no window");
         display.restore(window->id);
         if (!display.wait_viewable(window->id, true)) return failure("the window stayed minimised");
         if (auto shown = done(program.page().wait_for("return !document.hidden;", 10s)); !shown) return shown;
         // Once the window manager is done showing it.
         std::this_thread::sleep_for(1s);
         // A page that does not tell whether it is seen (one built before it did) goes on at once.
         if (pet == Pet::shown) {
           if (auto drawing = done(program.page().wait_for(
                   "return document.querySelector('.stage .dorv-canvas')?.dataset.seen !== 'false';", 10s));
               !drawing)
             return drawing;
         }
         // The program's window opened on the workspace shown then: the desktop goes on to another.
         display.workspace(display.away());
         if (!display.wait_viewable(window->id, false)) return failure("the window stayed on screen");
         if (pet == Pet::off) return {};
         return done(program.page().wait_for(
             "return document.querySelector('.stage .dorv-canvas')?.dataset.seen !== 'true';", 10s));
       },
       true},
  };

  const bool quick = only > 0;
  if (quick && only < states.size()) states.resize(only);
  if (auto filled = fill_desktop_caches(); !filled) {
    std::fprintf(stderr, "dorv-pet-bench: the first start: %s\n", filled.error().c_str());
    return 1;
  }
  std::optional<BusyCores> loops;
  if (busy) loops.emplace();
  if (loops) std::printf("With a busy loop on each of %zu cores.\n", loops->count());
  std::string renderer;
  auto with_pet = run(Pet::shown, states, rounds, quick, &renderer);
  if (!with_pet) {
    std::fprintf(stderr, "dorv-pet-bench: with the pet: %s\n", with_pet.error().c_str());
    return 1;
  }
  auto without = run(Pet::off, states, rounds, quick);
  if (!without) {
    std::fprintf(stderr, "dorv-pet-bench: without the pet: %s\n", without.error().c_str());
    return 1;
  }

  std::printf(
      "\nThe pet in the real program on a %s renderer, over %lld s (CPU in %% of one core, PSS of the whole process "
      "tree):\n",
      renderer.c_str(), static_cast<long long>(kMeasure.count()));
  std::printf(
      "(min / median / max over %d round%s; the bounds are of the medians, and a state that draws no frame draws none "
      "in "
      "any round)\n",
      rounds, rounds == 1 ? "" : "s");
  std::printf("%-28s %-20s %-20s %-12s   %-20s %-20s  %s\n", "", "pet CPU %", "PSS MB", "frames", "no-pet CPU %",
              "PSS MB", "");
  const auto three = [](const std::vector<double>& values) {
    const dorv::bench::Spread spread = dorv::bench::spread(values);
    return fmt::format("{:.1f} / {:.1f} / {:.1f}", spread.min, spread.median, spread.max);
  };
  const auto of = [](const std::vector<Figure>& figures, double Figure::*field) {
    std::vector<double> values;
    for (const Figure& figure : figures) values.push_back(figure.*field);
    return values;
  };
  const auto median = [](const std::vector<double>& values) { return dorv::bench::spread(values).median; };
  bool within = true;  // printed as the other figures' goals are: the run goes on to the next bench
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::vector<Figure>& pet = with_pet->figures[i];
    const std::vector<Figure>& bare = without->figures[i];
    std::vector<double> frames;
    for (const Figure& figure : pet) frames.push_back(static_cast<double>(figure.frames));
    const double cpu = median(of(pet, &Figure::cpu_percent));
    const double bare_cpu = median(of(bare, &Figure::cpu_percent));
    std::vector<std::string> verdicts;
    if (states[i].bounded) {
      const bool ok = std::ranges::max(frames) == 0 && cpu - bare_cpu <= kBoundPoints;
      within = within && ok;
      verdicts.push_back(ok ? "bound: no frame, within 1 point: met" : "bound: no frame, within 1 point: MISSED");
    } else if (states[i].software_cap > 0 && renderer == "software") {
      const bool ok = cpu <= states[i].software_cap;
      within = within && ok;
      verdicts.push_back(fmt::format("bound: at most {:.0f} % of a core: {}, {:+.1f} points over no-pet",
                                     states[i].software_cap, ok ? "met" : "MISSED", cpu - bare_cpu));
    }
    if (states[i].pss_over_mb > 0) {
      const double over = median(of(pet, &Figure::pss_mb)) - median(of(bare, &Figure::pss_mb));
      const bool ok = over <= states[i].pss_over_mb;
      within = within && ok;
      verdicts.push_back(fmt::format("memory: {:+.1f} MB over no-pet, at most +{:.0f}: {}", over, states[i].pss_over_mb,
                                     ok ? "met" : "MISSED"));
    }
    std::string verdict = "(reported)";
    if (!verdicts.empty()) {
      verdict = "(" + verdicts.front();
      for (std::size_t v = 1; v < verdicts.size(); ++v) verdict += "; " + verdicts[v];
      verdict += ")";
    }
    std::printf("%s %-20s %-20s %-12s   %-20s %-20s  %s\n", padded(states[i].name, 28).c_str(),
                three(of(pet, &Figure::cpu_percent)).c_str(), three(of(pet, &Figure::pss_mb)).c_str(),
                fmt::format("{:.0f} / {:.0f} / {:.0f}", dorv::bench::spread(frames).min,
                            dorv::bench::spread(frames).median, dorv::bench::spread(frames).max)
                    .c_str(),
                three(of(bare, &Figure::cpu_percent)).c_str(), three(of(bare, &Figure::pss_mb)).c_str(),
                verdict.c_str());
  }
  if (rounds > 1) {
    std::printf("\nPSS of the whole tree in each round in turn, MB (pet / no-pet):\n");
    for (std::size_t i = 0; i < states.size(); ++i) {
      std::string line;
      for (int round = 0; round < rounds; ++round)
        line += fmt::format("{}{:.1f} / {:.1f}", round == 0 ? "" : ",  ", with_pet->figures[i][round].pss_mb,
                            without->figures[i][round].pss_mb);
      std::printf("%s %s\n", padded(states[i].name, 28).c_str(), line.c_str());
    }
  }
  // Where the idle pet plays pictures, each switch between them and the live pet says why.
  std::printf(
      "\nThe stage pet's last switches between live and pictures, by state and round (ms of the page: from>to "
      "cause):\n");
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (int round = 0; round < rounds; ++round) {
      const std::string& switches = with_pet->figures[i][round].switches;
      if (!switches.empty())
        std::printf("%s %d: %s\n", padded(states[i].name, 28).c_str(), round + 1, switches.c_str());
    }
  }
  if (quick) {
    if (!within) std::printf("A bound was missed: see the rows above.\n");
    return 0;
  }

  // A row of min / median / max with the pet and without it. A bounded row and the floor show the
  // ratio of the medians; the Enter key's stage, near nothing without the pet, their difference.
  enum class Row { bounded, ratio, difference };
  const auto spread_row = [&](const std::string& name, const std::vector<double>& pet, const std::vector<double>& bare,
                              Row row, double bound = kSwitchRatio) {
    const dorv::bench::Spread shown = dorv::bench::spread(pet);
    const dorv::bench::Spread off = dorv::bench::spread(bare);
    const double ratio = off.median > 0 ? shown.median / off.median : 0;
    std::string compared = fmt::format("{:.2f}x", ratio);
    std::string verdict = "(reported)";
    if (row == Row::bounded) {
      const bool ok = ratio <= bound;
      within = within && ok;
      verdict = fmt::format("(bound: at most {:.1f}x: {})", bound, ok ? "met" : "MISSED");
    } else if (row == Row::difference) {
      compared = fmt::format("{:+.1f} ms", shown.median - off.median);
    }
    const std::string pet_column = fmt::format("{:.1f} / {:.1f} / {:.1f}", shown.min, shown.median, shown.max);
    const std::string off_column = fmt::format("{:.1f} / {:.1f} / {:.1f}", off.min, off.median, off.max);
    std::printf("%s %-24s %-24s %9s   %s\n", padded(name, 34).c_str(), pet_column.c_str(), off_column.c_str(),
                compared.c_str(), verdict.c_str());
  };
  std::printf(
      "\nThe first switch to each section, with the pet drawn and without it, on each of %d fresh loads of\n"
      "the page (ms, from the click to the section's screen rendered and its frame on its way; min / median /\n"
      "max over the loads, the ratio is of the medians):\n",
      kFirstSwitchLoads);
  std::printf("%-34s %-24s %-24s %9s\n", "", "pet", "no-pet", "ratio");
  for (const Switches& shown : with_pet->switches) {
    auto bare = std::ranges::find(without->switches, shown.section, &Switches::section);
    if (bare == without->switches.end()) continue;
    spread_row(shown.section, shown.loads, bare->loads, Row::bounded);
  }

  std::printf(
      "\nA request from the conversation, with the pet drawn and without it (ms, min / median / max over the\n"
      "rounds; the ratio is of the medians). Enter to the request leaving: %d rounds of a question typed\n"
      "a key every %lld ms, from the Enter key sent to the fake having the model call; of it, the time until\n"
      "the page's first handler of the key ran (by the wall clock, to the page's millisecond). One ask in the\n"
      "window: %d rounds, in the page from the call to its answer (to the page's millisecond), the fake\n"
      "answering after %lld ms; beside it a bare POST of the same call, in turns with the asks:\n",
      kEnterRounds, static_cast<long long>(kKeyPace.count()), kAskRounds, static_cast<long long>(kAnswerDelay.count()));
  std::printf("%-34s %-24s %-24s %9s\n", "", "pet", "no-pet", "ratio");
  spread_row("Enter to the request leaving", with_pet->requests.enter, without->requests.enter, Row::bounded,
             kRequestRatio);
  spread_row("  of it, the key reaching the page", with_pet->requests.key_in_page, without->requests.key_in_page,
             Row::difference);
  spread_row("one ask in the window", with_pet->requests.ask, without->requests.ask, Row::bounded, kRequestRatio);
  spread_row("bare POST of the same call (floor)", with_pet->requests.floor, without->requests.floor, Row::ratio);
  if (!within) std::printf("A bound was missed: see the rows above.\n");
  return 0;
}
