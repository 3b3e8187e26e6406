#pragma once
// What a person does in the conversation of the real window, for the suites that need it: a key
// connected, the conversation or the account tab opened, a request typed, an answer awaited.
#include <initializer_list>
#include <string>
#include <string_view>

#include "e2e/real_program.h"

namespace dorv::test {

inline constexpr const char* kEnterKey = "\xee\x80\x87";  // WebDriver's Enter key, U+E007

// The fake Gemini lists `models` (their names without "models/"), each able to answer a call.
inline void offer_gemini_models(RealProgram& program, std::initializer_list<std::string_view> models) {
  Json listed = Json::array();
  for (std::string_view model : models) {
    listed.push_back(
        Json{{"name", "models/" + std::string(model)}, {"supportedGenerationMethods", {"generateContent"}}});
  }
  program.fakes().set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(200, {{"models", listed}}));
}

// A key connected through the page's own bridge, in the program as it runs: the connections the
// back-end answered with.
inline Result<Json> connect_key(WebDriverSession& page, const std::string& key) {
  auto connected = page.execute(
      "return window.__DORV_SHELL__.invoke('connect_key', {key: arguments[0], nickname: ''})"
      ".then((ok) => ({ok}), (err) => ({err: String(err)}));",
      Json::array({key}));
  if (!connected) return failure(connected.error());
  if (!connected->contains("ok")) return failure("connect_key: " + connected->dump());
  return (*connected)["ok"];
}

// A key connected through the page's own bridge; a restart has the page read the connection list
// afresh, as after any start. `before_restart` runs in the page first (to leave something stored).
inline Status start_with_key(RealProgram& program, const std::string& key, const std::string& before_restart = "") {
  if (auto started = program.start(); !started) return started;
  if (auto connected = connect_key(program.page(), key); !connected) return failure(connected.error());
  if (!before_restart.empty()) {
    if (auto done = program.page().execute(before_restart); !done) return failure(done.error());
  }
  if (auto stopped = program.stop(); !stopped) return stopped;
  return program.start();
}

// Clicks the first element matching `css`, once there is one, again until the click takes: right
// after a start the window is still being placed, and a click can find nothing to press.
inline Status click_placed(WebDriverSession& page, const std::string& css) {
  auto element = page.wait_for_element(css);
  if (!element) return failure(element.error());
  return page.click_once_placed(*element);
}

// Clicks the side bar's Conversation button until it takes, then waits for the composer.
inline Status open_conversation(WebDriverSession& page) {
  if (Status clicked = click_placed(page, "nav[aria-label='Sections'] button[aria-label='Conversation']"); !clicked)
    return clicked;
  if (auto box = page.wait_for_element(".composer textarea"); !box) return failure(box.error());
  return {};
}

// Opens the side bar's account tab with one click.
inline Status open_account_tab(WebDriverSession& page) {
  auto tab = page.wait_for_element("nav[aria-label='Sections'] button[aria-label='Dorv account']");
  if (!tab) return failure(tab.error());
  return page.click(*tab);
}

// The first button whose text is `label`, once there is one.
inline Result<Element> button_named(WebDriverSession& page, const std::string& label) {
  auto button = page.wait_for("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
                              Json(label).dump() + ") || null;");
  if (!button) return failure("no button \"" + label + "\": " + button.error());
  auto element = as_element(*button);
  if (!element) return failure("\"" + label + "\" is not an element: " + button->dump());
  return *element;
}

// Presses the first button whose text is `label`, again until it takes, as click_placed() does.
inline Status press_button(WebDriverSession& page, const std::string& label) {
  auto button = button_named(page, label);
  if (!button) return failure(button.error());
  return page.click_once_placed(*button);
}

// Types into the composer and presses Enter, as a person at the keyboard does.
inline Status type_request(WebDriverSession& page, const std::string& text) {
  auto box = page.wait_for_element(".composer textarea");
  if (!box) return failure(box.error());
  return page.type(*box, text + kEnterKey);
}

// The text of the first message of the log that holds `text`, once there is one.
inline Result<Json> wait_for_message(WebDriverSession& page, const std::string& text) {
  return page.wait_for(
      "return [...document.querySelectorAll('.chat-log .message')].map((m) => m.textContent)"
      ".find((t) => t.includes(" +
      Json(text).dump() + ")) || null;");
}

}  // namespace dorv::test
