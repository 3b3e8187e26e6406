// Typing at full speed and clicking at once in every text field of the real window: the keys and
// the clicks come from XTest, as a fast typist's keyboard and mouse give them, in English and in
// Persian through a Persian layout, at 5 ms a key (and at 80 ms for one form of each kind). Each field's burst ends
// with a click into the next field of its form or on the form's own button, and what the program then stored, sent or
// published (the fakes' request logs, the data folder, the page's storage, a Git repository) is exactly the text typed
// before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "platform/known_folders.h"
#include "support/session.h"
#include "support/wait_and_read.h"
#include "support/x11_keys.h"
// Xlib's macros last: they clash with names in the headers above.
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChatModel = "gemini-2.5-flash";
constexpr const char* kImageModel = "gemini-2.5-flash-image";
constexpr const char* kBotToken = "7001:AAF-connected_before_the_profile";

// A field takes any text a person writes, or only the characters of a key, an id, a path or a
// time, which are typed on the first layout whatever the pass's script.
enum class Takes { FreeText, Ascii };

struct Field {
  const char* name;  // as the failures and the kept figures name it
  std::string css;
  Takes takes = Takes::FreeText;
  // The keys of an Ascii field; each '#' in it becomes the pass's number, so that no two passes
  // send the same key or id.
  std::string ascii = {};
  // The value the field gives for those keys where it is not the keys themselves (a date typed as
  // the field shows it, 06/15/2027, 14:30, is the value 2027-06-15T14:30), with the same '#'.
  std::string value = {};
};

// What the fakes and the page held before a pass, to tell what the pass itself brought.
struct Mark {
  std::size_t provider_requests = 0;
  std::size_t bot_requests = 0;
  Json before;  // the form's own: the stored notes, the tasks, the last notice…
};

struct Form {
  const char* name;
  Status (*open)();  // the form on screen, its fields enabled
  std::vector<Field> fields;
  std::string button;      // a script body: the element clicked at once after the last field's burst
  Result<Json> (*mark)();  // the form's own state before a pass (may be null)
  // The texts the program kept, by field name, once it has them.
  Result<Json> (*saved)(const Mark& mark);
  Status (*leave)() = nullptr;  // back to the full panel, where the form left it
};

struct Pass {
  const char* script;
  int layout;  // the keyboard group free text is typed with (0 "us", 1 "ir")
  unsigned long pace_ms;
};

const Pass kPasses[] = {{"English", 0, 5}, {"English", 0, 80}, {"Persian", 1, 5}, {"Persian", 1, 80}};

// The window orders keys and clicks alike for every field, so the slow passes (a key every 80 ms, the
// pace at which keys were once lost before a click) go over one form of each kind where that was seen:
// the conversation, a saved note, a form of several fields, a key and its button, and a date and time
// typed after the click that opens the engine's calendar. Every form takes the 5 ms passes. That keeps
// the suite within what a two-core run can give it.
constexpr std::string_view kAlsoTypedSlowly[] = {"the composer", "What Dorv remembers", "the bot profile", "the AI key",
                                                 "Your day"};

bool typed_slowly_too(const Form& form) {
  return std::ranges::find(kAlsoTypedSlowly, form.name) != std::end(kAlsoTypedSlowly);
}

// Forty characters each, with capitals, spaces and punctuation, as a person types them; each field
// of a form and each pass takes another, so that keys that land in the wrong field show.
const char* const kEnglish[] = {
    "Plan my morning in three steps, then tea", "Plan my morning in three steps and a nap",
    "A cozy coffee shop logo, warm and simple", "Answer in short sentences please, thanks",
    "Reply in brief plain words, no lists ok!", "Fresh bread every day from eight o'clock",
};
const char* const kPersian[] = {
    "برنامه صبح من را در سه گام بچین و چای هم", "نان تازه هر روز صبح از ساعت هشت آماده ست",
    "لطفا کوتاه و ساده جواب بده و فهرست نسازی", "برای پشتیبانی با شماره فروشگاه تماس بگیر",
    "امروز نان سنگک و بربری تازه داریم بیایید", "ساعت نه صبح با دوستم در پارک قدم می زنیم",
};

std::size_t pass_number(const Pass& pass) { return static_cast<std::size_t>(&pass - kPasses); }

// A field of keys or ids has no Persian form: it is typed in the English passes, and in the
// Persian ones the test fills it in as a paste would, for the form's button to take.
bool typed_in(const Field& field, const Pass& pass) { return field.takes == Takes::FreeText || pass.layout == 0; }

std::string numbered(std::string text, const Pass& pass) {
  for (char& c : text) {
    if (c == '#') c = static_cast<char>('1' + pass_number(pass));
  }
  return text;
}

// The keys a pass types into the field.
std::string text_for(const Field& field, std::size_t index, const Pass& pass) {
  if (field.takes == Takes::Ascii) return numbered(field.ascii, pass);
  const auto& pool = pass.layout == 0 ? kEnglish : kPersian;
  return pool[(index + pass_number(pass)) % std::size(pool)];
}

// The field's value once it has those keys: what the program must keep.
std::string value_for(const Field& field, std::size_t index, const Pass& pass) {
  return field.value.empty() ? text_for(field, index, pass) : numbered(field.value, pass);
}

// The code points of UTF-8 text (none for text that is not).
std::u32string code_points(std::string_view text) { return decode_utf8(text).value_or(std::u32string()); }

// How many characters of `typed` the saved text has, in their order (a lost key costs one, a key
// that landed elsewhere costs one here and shows in the other field).
std::size_t characters_kept(std::string_view typed, std::string_view saved) {
  const std::u32string a = code_points(typed);
  const std::u32string b = code_points(saved);
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (const char32_t c : a) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = c == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string quoted(const std::string& text) { return Json(text).dump(); }

// The element `css` names.
std::string by_css(const std::string& css) { return "return document.querySelector(" + quoted(css) + ");"; }
// The first button whose text is `label`.
std::string button_labelled(const std::string& label) {
  return "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " + quoted(label) +
         ") ?? null;";
}

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class EveryField : public RealProgramSuite<EveryField>, public ::testing::WithParamInterface<Form> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "every-field"; }
  // The repository the Git card commits in, at a path the table can name.
  static std::filesystem::path repository() { return output_folder(output()) / "repository"; }

  static Status open(RealProgram& program) {
    // Persian is typed through the second layout; every pass chooses its layout before its keys.
    if (!use_keyboard_layouts("us,ir")) return failure("setxkbmap refused the layouts us,ir");
    layouts_changed_ = true;
    program.fakes().set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::json(200, {{"models", Json::array({{{"name", std::string("models/") + kChatModel},
                                                        {"supportedGenerationMethods", {"generateContent"}}},
                                                       {{"name", std::string("models/") + kImageModel},
                                                        {"supportedGenerationMethods", {"generateContent"}}}})}}));
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    program.bots().set_answer(BotService::Telegram, "sendMessage",
                              BotAnswer::ok({{"message_id", 99}, {"chat", {{"id", -1001}, {"type", "channel"}}}}));
    if (auto started = start_with_key(program, "AIzaSy-e2e-every-field-typed"); !started) return started;
    if (auto grown_up = grown(); !grown_up) return grown_up;
    // Pictures may cost money: the test's key is allowed to pay for one.
    auto policy = invoke("set_routing_policy", {{"policy", {{"mode", "balanced"}}}});
    if (!policy) return failure(policy.error());
    if (!policy->contains("ok")) return failure("set_routing_policy: " + policy->dump());
    auto connections = invoke("list_connections", Json::object());
    if (!connections) return failure(connections.error());
    if (!connections->contains("ok") || (*connections)["ok"].empty())
      return failure("no connection: " + connections->dump());
    connection_ = (*connections)["ok"][0]["id"];
    // A repository with one commit, whose next change the test stages before each pass.
    std::filesystem::remove_all(repository());
    std::filesystem::create_directories(repository());
    const std::string git = "git -C '" + repository().string() + "' ";
    if (std::system((git + "init -q && " + git + "config user.name Typist && " + git +
                     "config user.email typist@example.invalid && " + git + "commit -q --allow-empty -m start")
                        .c_str()) != 0)
      return failure("no repository for the Git card");
    return {};
  }
  static void TearDownTestSuite() {
    RealProgramSuite::TearDownTestSuite();
    if (!layouts_changed_) return;
    TestDisplay display;
    if (display) choose_keyboard_layout(display.get(), 0);
    use_keyboard_layouts("us");
    layouts_changed_ = false;
  }

  static std::vector<Form> forms();

 protected:
  static Status press(const std::string& label) { return press_button(page(), label); }
  static Status press_named(const std::string& css, const std::string& name) {
    auto found = page().wait_for("return [...document.querySelectorAll(" + quoted(css) +
                                 ")].find((e) => e.getAttribute('aria-label') === " + quoted(name) + ") || null;");
    if (!found) return failure(found.error());
    auto element = as_element(*found);
    if (!element) return failure("nothing named " + name);
    return page().click_once_placed(*element);
  }
  static Status wait(const std::string& body, std::chrono::milliseconds limit = 60s) {
    auto done = page().wait_for(body, limit);
    if (!done) return failure(done.error());
    return {};
  }

  // Each [css, text] field enabled and holding its text, as a person clears a field before typing
  // or pastes into it.
  static Status fill(const Json& fields) {
    return wait("const fields = " + fields.dump() +
                ".map(([css, text]) => [document.querySelector(css), text]);"
                "if (fields.some(([f]) => !f || f.disabled)) return false;"
                "for (const [f, text] of fields) {"
                "  if (f.value === text) continue;"
                "  const kind = f instanceof HTMLTextAreaElement ? HTMLTextAreaElement : HTMLInputElement;"
                "  Object.getOwnPropertyDescriptor(kind.prototype, 'value').set.call(f, text);"
                "  f.dispatchEvent(new Event('input', {bubbles: true}));"
                "}"
                "return fields.every(([f, text]) => f.value === text);");
  }
  static Status clear(const Form& form) {
    Json fields = Json::array();
    for (const Field& field : form.fields) fields.push_back({field.css, ""});
    return fill(fields);
  }
  static Status focused(const std::string& css) {
    return wait("return document.hasFocus() && document.activeElement === document.querySelector(" + quoted(css) + ");",
                20s);
  }

  // Every key of `text` pressed and released with nothing in between (Shift where the layout has
  // the character on its second level), then the pointer moved to `target` and its button clicked,
  // all in one go: the server gets the whole burst before the page has handled its first key.
  static void type_then_click(TestDisplay& display, const std::string& text, std::pair<int, int> target,
                              unsigned long pace_ms) {
    Display* x = display.get();
    ASSERT_TRUE(press_text_keys(x, text, pace_ms)) << "no key for a character of \"" << text << "\"";
    XTestFakeMotionEvent(x, -1, target.first, target.second, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
  }

  // Where a person clicks into `field`, once it is in view and has stopped moving: its middle.
  static Result<std::pair<int, int>> click_point(const Field& field, const std::string& block) {
    return program_->settled_middle(by_css(field.css), block);
  }

  // One pass over the form: the fields the pass does not type filled in, a real click into the first
  // one it types, then each typed field's burst ending in a click into the next, the last one's on
  // the button.
  static void type_form(const Form& form, const Pass& pass) {
    std::vector<std::size_t> typed;
    Json filled = Json::array();
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
      if (typed_in(form.fields[i], pass)) {
        typed.push_back(i);
      } else {
        filled.push_back({form.fields[i].css, value_for(form.fields[i], i, pass)});
      }
    }
    ASSERT_DONE(fill(filled));
    TestDisplay display;
    ASSERT_TRUE(display);
    auto first = click_point(form.fields[typed.front()], "center");
    ASSERT_TRUE(first) << first.error();
    display.move_pointer(first->first, first->second);
    display.click();
    ASSERT_DONE(focused(form.fields[typed.front()].css));
    for (std::size_t k = 0; k < typed.size(); ++k) {
      const Field& field = form.fields[typed[k]];
      const bool last = k + 1 == typed.size();
      // The next field or the button brought into view beside the field, as a person sees both: a key
      // typed into a field out of view scrolls it back, and the click would miss.
      auto target =
          last ? program_->settled_middle(form.button, "nearest") : click_point(form.fields[typed[k + 1]], "nearest");
      ASSERT_TRUE(target) << target.error();
      ASSERT_DONE(focused(field.css));
      auto in_view = page().execute("const box = document.querySelector(" + quoted(field.css) +
                                    ").getBoundingClientRect(); return box.top >= 0 && box.bottom <= innerHeight;");
      ASSERT_TRUE(in_view && *in_view == true) << field.name << " is out of view once the next is in it";
      ASSERT_TRUE(choose_keyboard_layout(display.get(), field.takes == Takes::FreeText ? pass.layout : 0));
      ASSERT_NO_FATAL_FAILURE(type_then_click(display, text_for(field, typed[k], pass), *target, pass.pace_ms));
      if (last) break;
      auto moved = focused(form.fields[typed[k + 1]].css);
      ASSERT_TRUE(moved) << "the click did not move the keyboard on: " << moved.error();
    }
    ASSERT_TRUE(choose_keyboard_layout(display.get(), 0));
  }

  // --- What the forms need on screen, and how each reads what was kept ---

  // The request of the fake providers after `from` that `match` takes.
  static Result<FakeProviderRequest> provider_request(std::size_t from,
                                                      const std::function<bool(const FakeProviderRequest&)>& match) {
    auto request = program_->fakes().wait_for_request(from, match, 30s);
    if (!request) return failure("no such request came to the fake providers");
    return *request;
  }
  // The first call of `method` to the fake bot platform after the `from` calls before.
  static Result<BotRequest> bot_call(std::size_t from, const std::string& method) {
    std::optional<BotRequest> found;
    const bool came = eventually(
        [&] {
          const auto requests = program_->bots().requests();
          for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].method != method) continue;
            // A call whose body is still on its way is not yet what was sent.
            if (requests[i].body_read) found = requests[i];
            break;
          }
          return found.has_value();
        },
        30s);
    if (!came) return failure("no " + method + " call came to the fake bot platform");
    return *found;
  }
  static Result<Json> bot_body(std::size_t from, const std::string& method) {
    auto call = TRY(bot_call(from, method));
    if (!call.json) return failure(method + " came without a JSON body: " + call.body);
    return *call.json;
  }
  // The body of the first model call after `from` that asks for a picture, or that does not.
  static Result<Json> model_call(std::size_t from, bool picture) {
    auto call = provider_request(from, [picture](const FakeProviderRequest& request) {
      if (request.route != FakeRoute::Call || !request.json) return false;
      const Json& body = *request.json;
      const bool asks_picture =
          body.contains("generationConfig") && body["generationConfig"].contains("responseModalities");
      return asks_picture == picture;
    });
    if (!call) return failure(call.error());
    return *call->json;
  }
  // The text of the request a pass sent, as the conversation stored it, once the model has been
  // asked with it.
  static Result<Json> sent_request(const Mark& mark) {
    auto call = model_call(mark.provider_requests, false);
    if (!call) return failure(call.error());
    // The answer ends before the next pass, so that nothing of it moves the panel under its clicks.
    TRY(wait("return !document.querySelector('.task-feedback');"));
    auto mine = changed(kLastRequest, mark.before);
    if (!mine) return failure(mine.error());
    const std::string text = mine->get<std::string>();
    // The text as the call's JSON writes it, without its quotes.
    const std::string written = Json(text).dump();
    if (call->dump().find(written.substr(1, written.size() - 2)) == std::string::npos)
      return failure("the model was asked with " + call->dump() + ", the conversation keeps " + mine->dump());
    return Json(text);
  }

  // Readings of the page's state, each a script that sets `now`: the text of the person's last
  // request as the conversation stored it, the notes stored for Dorv to remember, the creation
  // card's notice.
  static constexpr const char* kLastRequest =
      "const now = JSON.parse(localStorage.getItem('dorv.messages') ?? '[]').filter((m) => m.role === 'user')"
      ".at(-1)?.text ?? null;";
  static constexpr const char* kNotes = "const now = (await window.__DORV_SHELL__.invoke('get_memory', {})).notes;";
  static constexpr const char* kNotice =
      "const now = document.querySelector('.social-studio .studio-notice')?.textContent ?? '';";
  template <const char* const& reading>
  static Result<Json> now() {
    return page().execute(std::string(reading) + "return now;");
  }
  // The card's notice once its run has answered: no longer the `working` one it shows meanwhile.
  static Result<Json> answered(const std::string& working) { return changed(kNotice, Json(working), "now !== ''"); }
  // The reading once it is no longer `before` and `holds` (a condition on `now`).
  static Result<Json> changed(const char* reading, const Json& before, const std::string& holds = "true") {
    return page().wait_for(std::string(reading) + "return now !== " + before.dump() + " && (" + holds + ") && now;",
                           30s);
  }

  static Status open_panel_conversation() {
    TRY(open_conversation(page()));
    return wait("return !document.querySelector('.task-feedback');");
  }
  static Status open_dock() {
    TRY(open_panel_conversation());
    TRY(press_named("button", "Collapse Dorv"));
    TRY(wait("return !!document.querySelector('.top-dock');"));
    if (!page()
             .execute("return document.querySelector('.top-dock').classList.contains('chat-expanded');")
             .value_or(false))
      TRY(press_named("button", "Toggle quick chat panel"));
    return wait("return !!document.querySelector('.dock-input textarea');");
  }
  static Status back_to_panel() {
    TRY(press_named("button", "Open full menu"));
    return grown();
  }
  static Status open_preferences() {
    TRY(press_named("nav button", "Preferences"));
    return wait("return !!document.querySelector('textarea[aria-label=\"Dorv memory\"]');");
  }
  static Status open_day() {
    TRY(press_named("nav button", "Your day"));
    return wait("return !!document.querySelector('input[aria-label=\"Task time\"]');");
  }
  static Status open_creation(const std::string& card) {
    TRY(press_named("nav button", "Your day"));
    TRY(press("Results"));
    TRY(press("Advanced creation tools"));
    TRY(wait("return !!document.querySelector('.creation-tools');"));
    return press(card);
  }
  static Status open_image() {
    TRY(open_creation("Image"));
    const std::string chosen =
        "return document.querySelector('select[aria-label=\"Image model\"]')?.value === " + quoted(kImageModel) + ";";
    if (page().execute(chosen).value_or(false)) return {};
    TRY(wait("return !!document.querySelector('select[aria-label=\"Image connection\"]');"));
    auto option = page().wait_for_element("select[aria-label='Image connection'] option[value='" +
                                          connection_.get<std::string>() + "']");
    if (!option) return failure(option.error());
    TRY(page().click(*option));
    TRY(press("Find image models"));
    return wait(chosen);
  }
  // The bot card with a bot connected (the bot token's form connects one; alone, the form does).
  static Status open_bot(const std::string& card, const std::string& bot_select) {
    TRY(open_creation("Bot setup"));
    const std::string has_bot = "return document.querySelector('select[aria-label=\"Setup bot\"]')?.value > '';";
    if (!page().execute(has_bot).value_or(false)) {
      auto token = page().wait_for_element("input[aria-label='Bot token']");
      if (!token) return failure(token.error());
      TRY(page().type(*token, kBotToken));
      TRY(press("Connect bot"));
      TRY(wait(has_bot, 30s));
    }
    if (card != "Bot setup") TRY(press(card));
    return wait("return document.querySelector('select[aria-label=" + quoted(bot_select) + "]')?.value > '';");
  }
  static Status open_package() {
    TRY(open_bot("Bot setup", "Setup bot"));
    auto gemini = page().wait_for_element("select[aria-label='Bot reply engine'] option[value='gemini']");
    if (!gemini) return failure(gemini.error());
    TRY(page().click(*gemini));
    return wait("return !!document.querySelector('input[aria-label=\"Worker AI model\"]');");
  }
  static Status open_git() {
    TRY(press_named("nav button", "Connections"));
    TRY(press("Tools & accounts"));
    TRY(wait("return !!document.querySelector('ul.tool-readiness li');"));
    TRY(press("GitHub"));
    // Something to commit: a change staged in the repository.
    static int change = 0;
    std::ofstream(repository() / "menu-of-the-day.txt") << "bread " << ++change << "\n";
    if (std::system(("git -C '" + repository().string() + "' add -A").c_str()) != 0)
      return failure("the change could not be staged");
    return {};
  }
  static Status open_connections() {
    TRY(press_named("nav button", "Connections"));
    return wait("return !!document.querySelector('#api-key');");
  }

  // The quota group stored for the connection the suite started with (the first card).
  static Result<Json> quota_group() {
    auto connections = invoke("list_connections", Json::object());
    if (!connections) return failure(connections.error());
    for (const Json& slot : (*connections)["ok"]) {
      if (slot["id"] == connection_) return slot.value("quotaGroup", Json(""));
    }
    return failure("the connection is gone: " + connections->dump());
  }
  static Status open_quota_group() {
    TRY(open_connections());
    const std::string summary = "article.connection details.quota-group summary";
    TRY(wait("return !!document.querySelector(" + quoted(summary) + ");"));
    if (!page()
             .execute("return document.querySelector('article.connection details.quota-group').open;")
             .value_or(false)) {
      auto shown = page().find(summary);
      if (!shown) return failure(shown.error());
      TRY(page().click(*shown));
    }
    return wait("return !!document.querySelector('article.connection details.quota-group[open] input');");
  }

  static inline Json connection_;
  static inline bool layouts_changed_ = false;
};

std::vector<Form> EveryField::forms() {
  return {
      {"the composer",
       &open_panel_conversation,
       {{"the composer", ".composer textarea"}},
       by_css(".composer button.send"),
       &now<kLastRequest>,
       [](const Mark& mark) -> Result<Json> {
         return Json{{"the composer", TRY(sent_request(mark))}};
       }},
      {"the dock's quick chat",
       &open_dock,
       {{"the dock's quick chat", ".dock-input textarea"}},
       by_css(".dock-input button.send"),
       &now<kLastRequest>,
       [](const Mark& mark) -> Result<Json> {
         return Json{{"the dock's quick chat", TRY(sent_request(mark))}};
       },
       &back_to_panel},
      {"Your day",
       &open_day,
       {{"the Your day title", "input[aria-label='Task title']"},
        // Typed as the field shows a date and time in the session's locale (C.UTF-8, a 24-hour
        // clock): the engine moves from one part to the next on the separator, not on the digits.
        // Clicked in its middle, as a person clicks a field that says "No time set" and shows no parts:
        // the keys must still start at its first part, the month.
        {"the Your day time", "input[aria-label='Task time']", Takes::Ascii, "06/1#/2030, 14:3#", "2030-06-1#T14:3#"}},
       by_css("button[aria-label='Add task']"),
       []() -> Result<Json> { return page().execute("return localStorage.getItem('dorv.tasks') ?? '[]';"); },
       [](const Mark& mark) -> Result<Json> {
         // The task added is the one the stored list did not have; the list is stored just after it is drawn.
         auto added = page().wait_for("const before = JSON.parse(" + mark.before.dump() +
                                          ").map((t) => JSON.stringify(t));"
                                          "const added = JSON.parse(localStorage.getItem('dorv.tasks') ?? '[]')"
                                          ".filter((t) => t.due && !before.includes(JSON.stringify(t)));"
                                          "return added.length > 0 && added;",
                                      30s);
         if (!added)
           return failure(added.error() + "; the fields hold " +
                          page()
                              .execute("return [...document.querySelectorAll('.task-form input')].map("
                                       "(f) => f.value).concat(document.querySelector('.task-add-why')?.textContent);")
                              .value_or(Json())
                              .dump());
         if (added->size() != 1) return failure("more than one task was added: " + added->dump());
         return Json{{"the Your day title", (*added)[0]["title"]}, {"the Your day time", (*added)[0]["due"]}};
       }},
      {"What Dorv remembers",
       &open_preferences,
       {{"What Dorv remembers", "textarea[aria-label='Dorv memory']"}},
       button_labelled("Save memory"),
       &now<kNotes>,
       [](const Mark& mark) -> Result<Json> {
         return Json{{"What Dorv remembers", TRY(changed(kNotes, mark.before))}};
       }},
      {"the image prompt",
       &open_image,
       {{"the image prompt", "textarea[aria-label='Image prompt']"}},
       button_labelled("Generate and save image"),
       nullptr,
       [](const Mark& mark) -> Result<Json> {
         // The generation lists the models again before it asks the image model for the picture.
         auto call = model_call(mark.provider_requests, true);
         if (!call) return failure(call.error());
         TRY(
             wait("return !!document.querySelector('.generated-image') || "
                  "!!document.querySelector('.studio-notice');"));
         return Json{{"the image prompt", (*call)["contents"][0]["parts"][0]["text"]}};
       }},
      {"the bot token",
       []() -> Status {
         TRY(open_bot("Bot setup", "Setup bot"));
         // Each pass connects a bot of its own: the program refuses one it has already.
         static int bots = 0;
         ++bots;
         program_->bots().queue(BotService::Telegram, "getMe",
                                BotAnswer::ok({{"id", FakeBotApi::kDefaultBotId + 100 + bots},
                                               {"is_bot", true},
                                               {"username", "typed_bot_" + std::to_string(bots)}}));
         return {};
       },
       {{"the bot token", "input[aria-label='Bot token']", Takes::Ascii, "7001:AAF-typed_at_full_speed_0123456789#"}},
       button_labelled("Connect bot"),
       nullptr,
       [](const Mark& mark) -> Result<Json> {
         auto token = bot_call(mark.bot_requests, "getMe");
         if (!token) return failure(token.error());
         auto notice = answered("Working…");
         if (!notice) return failure(notice.error());
         if (*notice != "Bot identity verified and token stored securely.")
           return failure("the card says " + notice->dump());
         return Json{{"the bot token", token->token}};
       }},
      {"the bot profile",
       []() { return open_bot("Bot setup", "Setup bot"); },
       {{"the bot display name", "input[aria-label='Bot name']"},
        {"the bot public description", "textarea[aria-label='Bot description']"}},
       button_labelled("Apply Telegram name, description and commands"),
       nullptr,
       [](const Mark& mark) -> Result<Json> {
         auto name = bot_body(mark.bot_requests, "setMyName");
         if (!name) return failure(name.error());
         auto description = bot_body(mark.bot_requests, "setMyDescription");
         if (!description) return failure(description.error());
         TRY(bot_call(mark.bot_requests, "setMyCommands"));
         return Json{{"the bot display name", (*name)["name"]},
                     {"the bot public description", (*description)["description"]}};
       }},
      {"the bot package",
       &open_package,
       {{"the business knowledge", "textarea[aria-label='Business knowledge']"},
        {"the welcome message", "textarea[aria-describedby='welcome-left']"},
        {"the human support contact", "textarea[aria-describedby='handoff-left']"},
        {"the owner ID", "input[aria-label='Bot owner ID']", Takes::Ascii, "555123456789012345#"},
        {"the bot target", "input[aria-label='Bot target']", Takes::Ascii, "@fresh_bread_daily-channel_of_the_shop_#"},
        {"the daily approved text", "textarea[aria-describedby='daily-left']"},
        {"the daily UTC time", "input[aria-label='Daily UTC time']", Takes::Ascii, "1#:4#"},
        {"the worker's model", "input[aria-label='Worker AI model']", Takes::Ascii,
         "gemini-2.5-flash-lite-typed-at-a-speed-#"}},
       button_labelled("Build independent bot package"),
       &now<kNotice>,
       [](const Mark& mark) -> Result<Json> {
         auto notice = changed(kNotice, mark.before, "now.includes('Package created')");
         if (!notice) return failure(notice.error());
         const std::string text = notice->get<std::string>();
         const std::filesystem::path folder = text.substr(0, text.find('\n'));
         const std::string config_text = read_file(folder / "config.json");
         std::filesystem::remove_all(folder);
         const Json config = Json::parse(config_text, nullptr, false);
         if (!config.is_object()) return failure("no config.json in " + folder.string() + ": " + text);
         return Json{{"the business knowledge", config["knowledge"]},
                     {"the welcome message", config["welcome"]},
                     {"the human support contact", config["handoff"]},
                     {"the owner ID", config["ownerId"]},
                     {"the bot target", config["target"]},
                     {"the daily approved text", config["post"]},
                     {"the daily UTC time", config["dailyUtc"]},
                     {"the worker's model", config["aiModel"]}};
       }},
      {"the post to publish",
       []() { return open_bot("Publish", "Publishing bot"); },
       {{"the publishing target", "input[aria-label='Publishing target']", Takes::Ascii,
         "@fresh_bread_daily-channel_of_the_shop_#"},
        {"the post text", "textarea[aria-label='Post text']"}},
       button_labelled("Publish this post now"),
       nullptr,
       [](const Mark& mark) -> Result<Json> {
         auto sent = bot_body(mark.bot_requests, "sendMessage");
         if (!sent) return failure(sent.error());
         auto notice = answered("Working…");
         if (!notice) return failure(notice.error());
         if (!notice->get<std::string>().starts_with("Published.")) return failure("the card says " + notice->dump());
         return Json{{"the publishing target", (*sent)["chat_id"]}, {"the post text", (*sent)["text"]}};
       }},
      {"the Git commit",
       &open_git,
       {{"the project folder", "input[placeholder='Empty = Documents / Dorv Projects']", Takes::Ascii,
         repository().string()},
        {"the commit message", "input[aria-describedby='commit-left']"}},
       button_labelled("Commit staged changes"),
       []() -> Result<Json> { return Json(read_file(repository() / ".git" / "logs" / "HEAD")); },
       [](const Mark& mark) -> Result<Json> {
         // The commit's reflog line, once there is one: the commit landed in the folder typed.
         const auto reflog = repository() / ".git" / "logs" / "HEAD";
         const std::string before = mark.before.get<std::string>();
         if (!eventually([&] { return read_file(reflog).size() > before.size(); }, 30s))
           return failure("no commit in " + repository().string());
         TRY(answered("Working on your request…"));
         const std::string message = run_shell("git -C '" + repository().string() + "' log -1 --format=%B");
         return Json{{"the project folder", repository().string()},
                     {"the commit message", message.substr(0, message.find_last_not_of('\n') + 1)}};
       }},
      {"the quota group",
       &open_quota_group,
       {{"the quota group", "article.connection details.quota-group input"}},
       // Leaving the field stores it: the next field a person clicks is the nickname above.
       by_css("input[aria-label='Nickname']"),
       &quota_group,
       [](const Mark& mark) -> Result<Json> {
         if (!eventually([&] { return quota_group().value_or(mark.before) != mark.before; }, 30s))
           return failure("the quota group stayed " + mark.before.dump());
         return Json{{"the quota group", TRY(quota_group())}};
       }},
      {"the AI key",
       &open_connections,
       {{"the connection's nickname", "input[aria-label='Nickname']"},
        {"the AI key", "#api-key", Takes::Ascii, "gsk_typed0at0full0speed0Q7xK2mP9vR4tW8z#"}},
       button_labelled("Detect and connect"),
       nullptr,
       [](const Mark& mark) -> Result<Json> {
         auto listed = provider_request(mark.provider_requests, [](const FakeProviderRequest& request) {
           return request.provider == Provider::Groq && request.route == FakeRoute::Models;
         });
         if (!listed) return failure(listed.error());
         std::string key = listed->header("Authorization").value_or("");
         if (key.starts_with("Bearer ")) key.erase(0, 7);
         // The connection is stored with its nickname once the page has turned to the conversation.
         TRY(wait("return document.querySelector(\"nav button[aria-current='page']\")?.ariaLabel === 'Conversation';",
                  30s));
         auto connections = invoke("list_connections", Json::object());
         if (!connections) return failure(connections.error());
         const Json& slots = (*connections)["ok"];
         if (!slots.is_array() || slots.empty()) return failure("no connection: " + connections->dump());
         return Json{{"the connection's nickname", slots.back()["nickname"]}, {"the AI key", key}};
       }},
  };
}

TEST_P(EveryField, KeepsEveryKeyTypedBeforeTheClickAfterIt) {
  const Form& form = GetParam();
  const bool free_text =
      std::ranges::any_of(form.fields, [](const Field& field) { return field.takes == Takes::FreeText; });
  for (const Pass& pass : kPasses) {
    // Keys and ids have no Persian form: their fields are typed in English only.
    if (pass.layout != 0 && !free_text) continue;
    if (pass.pace_ms > 5 && !typed_slowly_too(form)) continue;
    SCOPED_TRACE(std::string(pass.script) + ", a key every " + std::to_string(pass.pace_ms) + " ms");
    ASSERT_DONE(form.open());
    ASSERT_DONE(clear(form));
    Mark mark{program_->fakes().request_count(), program_->bots().requests().size(), Json()};
    if (form.mark) {
      auto before = form.mark();
      ASSERT_TRUE(before) << before.error();
      mark.before = *before;
    }
    ASSERT_NO_FATAL_FAILURE(type_form(form, pass));
    auto saved = form.saved(mark);
    ASSERT_TRUE(saved) << saved.error();
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
      const Field& field = form.fields[i];
      const std::string typed = value_for(field, i, pass);
      const Json& kept = (*saved)[field.name];
      const std::string text = kept.is_string() ? kept.get<std::string>() : kept.dump();
      if (typed_in(field, pass))
        std::printf("[ kept ] %s · %s · %lu ms: %zu of %zu\n", field.name, pass.script, pass.pace_ms,
                    characters_kept(typed, text), code_points(typed).size());
      EXPECT_EQ(text, typed) << field.name;
    }
    if (form.leave) ASSERT_DONE(form.leave());
  }
}

INSTANTIATE_TEST_SUITE_P(FullSpeedTyping, EveryField, ::testing::ValuesIn(EveryField::forms()),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char c : std::string_view(info.param.name)) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                             upper = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace dorv::test
