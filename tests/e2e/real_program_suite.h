#pragma once
// One real program for a whole suite of end-to-end tests: started before the suite's first test
// (its output in `Suite::output()`), ended after its last, and each test skipped without a display.
// A suite that must set the fakes up first, or bring the program to a state of its own, defines
// `static Status open(RealProgram&)` in place of the plain start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/real_program.h"

// A step that must succeed, with its reason when it does not.
#define ASSERT_DONE(step)                \
  do {                                   \
    auto done_ = (step);                 \
    ASSERT_TRUE(done_) << done_.error(); \
  } while (false)

namespace dorv::test {

// A script line defining labelOf(e): a control's name as assistive technology reads it, its
// aria-label, else its label's text or its own.
inline constexpr const char* kLabelOf =
    "const labelOf = (e) => e.getAttribute('aria-label') || "
    "((e.labels && e.labels[0]) || e).textContent.trim().replace(/\\s+/g, ' ');";

// The first of the page's elements matching `among` whose name (as labelOf reads it) is `name` and
// for which `found` holds, once there is one: `found` is the body of a script function of `e`,
// which may also bring the element into view.
inline Result<Element> control_named(WebDriverSession& page, const std::string& name, const std::string& among,
                                     const std::string& found) {
  auto control = page.wait_for(std::string(kLabelOf) + "const name = " + Json(name).dump() +
                               ";"
                               "return [...document.querySelectorAll(" +
                               Json(among).dump() +
                               ")].find((e) => {"
                               "  if (labelOf(e) !== name) return false;" +
                               found + "}) ?? null;");
  if (!control) return failure("no control named " + name + ": " + control.error());
  auto element = as_element(*control);
  if (!element) return failure("no control named " + name);
  return *element;
}

// Clicks `element` once it was found.
inline Status click_found(WebDriverSession& page, const Result<Element>& element) {
  if (!element) return failure(element.error());
  return page.click(*element);
}

template <class Suite>
class RealProgramSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    program_ = new RealProgram(Suite::output());
    started_ = Suite::open(*program_);
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    ASSERT_TRUE(started_) << started_.error();
  }

  static Status open(RealProgram& program) { return program.start(); }

  // The page says it is ready before the window has grown from its first small size to the full
  // panel; a person sees the panel, so a test that works in it starts there too.
  static Status open_full_panel(RealProgram& program) {
    if (auto started = program.start(); !started) return started;
    return grown();
  }
  static Status grown() {
    auto full_panel = page().wait_for("return innerWidth > 760 && innerHeight > 600;");
    if (!full_panel) return failure(full_panel.error());
    return {};
  }
  // The program ended and started again on the same data folder, back at the full panel.
  static Status restart() {
    if (auto stopped = program_->stop(); !stopped) return stopped;
    return open_full_panel(*program_);
  }
  static WebDriverSession& page() { return program_->page(); }
  // A command called by the page itself, through the shell's bridge: {"ok": answer} or {"err": text}.
  static Result<Json> invoke(const std::string& command, const Json& args) {
    return page().execute(
        "return window.__DORV_SHELL__.invoke(arguments[0], arguments[1]).then("
        "(ok) => ({ok}), (err) => ({err: String(err)}));",
        Json::array({command, args}));
  }

  static inline RealProgram* program_ = nullptr;
  static inline Status started_ = failure("not started");
};

}  // namespace dorv::test
