/*
 * Starts a WebKitWebDriver process and drives one program's window through it, by JSON over HTTP
 * on the loopback address. The server comes first: a session takes its port, creates its own HTTP
 * client and keeps the session id the driver answers with. From then on the page commands go
 * through one request method, which unwraps the driver's "value" or turns an error into a failure.
 * The waits are built on top of that by repeating scripts, lookups or clicks until a deadline. A
 * session has to be closed or dropped while its server still runs, or the driver cannot receive
 * the ending request.
 */
#include "e2e/webdriver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <httplib.h>

#include "support/fake_https_server.h"
#include "support/process_exit.h"

// POSIX leaves this declaration to the program; it is passed on so that the driver gets the tests'
// own environment.
extern char** environ;

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// The key under which W3C WebDriver names an element in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The 60 s read bound must stay above the 30 s script bound set in open(): a script that waits too
// long then ends with the driver's error, not with a broken HTTP read.
std::unique_ptr<httplib::Client> client_for(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  // Starting the program under the driver and a script that waits can both take a while.
  client->set_read_timeout(60, 0);
  client->set_connection_timeout(5, 0);
  return client;
}

// Resolves once an element matches arguments[0]: the page's document tells of each change to it.
// It sets no time of its own; the session's script bound ends a wait that goes on.
constexpr const char* kAwaitElement = R"JS(
  const css = arguments[0];
  return new Promise((resolve) => {
    if (document.querySelector(css)) return resolve(true);
    const observer = new MutationObserver(() => {
      if (!document.querySelector(css)) return;
      observer.disconnect();
      resolve(true);
    });
    observer.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
  });
)JS";

// Resolves at the page's next resize or change of its document. It sets no time of its own either.
constexpr const char* kAwaitChange = R"JS(
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => settle());
    const settle = () => {
      observer.disconnect();
      removeEventListener('resize', settle);
      resolve(true);
    };
    observer.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
    addEventListener('resize', settle);
  });
)JS";

// Looser than JavaScript: 0 and the empty string count as true here, so a script that waits for a
// count has to return a comparison.
bool is_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  return true;
}

}  // namespace

Result<std::unique_ptr<WebDriverServer>> WebDriverServer::start(const std::filesystem::path& log) {
  const int port = closed_loopback_port();
  // The log is emptied at each start. Close-on-exec keeps this descriptor out of the child, while
  // the copies made by dup2 below stay open there as its output and error streams.
  const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) return failure("cannot write " + log.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is what lets the destructor
  // signal the group as -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::string port_flag = "--port=" + std::to_string(port);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_flag.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "WebKitWebDriver", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(output);
  // posix_spawnp returns the error number itself, and 0 for success, so errno is not consulted.
  if (spawned != 0) return failure("cannot start WebKitWebDriver (is webkit2gtk-driver installed?)");

  // From here the object owns the process: giving up below drops it, and its destructor ends the
  // driver.
  std::unique_ptr<WebDriverServer> server(new WebDriverServer(pid, port));
  // Nothing tells when another process begins to listen on a port: it is asked until it answers.
  auto client = client_for(port);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto status = client->Get("/status"); status && status->status == 200) return server;
    std::this_thread::sleep_for(50ms);
  }
  return failure("WebKitWebDriver did not answer on port " + std::to_string(port));
}

WebDriverServer::~WebDriverServer() {
  // A negative pid addresses the whole group, so the program under test is told to end along with
  // the driver.
  kill(-pid_, SIGTERM);
  (void)wait_for_exit(pid_, 2s);  // time to go on its own
  // Sent even if the driver has already gone, since other members of the group may outlast it.
  kill(-pid_, SIGKILL);
  // Collects the driver's exit status so that no zombie stays behind; the outcome is not needed.
  waitpid(pid_, nullptr, 0);
}

WebDriverSession::WebDriverSession(std::unique_ptr<httplib::Client> client, std::string id)
    : client_(std::move(client)), id_(std::move(id)) {}

WebDriverSession::~WebDriverSession() { (void)close(); }

Result<std::unique_ptr<WebDriverSession>> WebDriverSession::open(const WebDriverServer& server,
                                                                 const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args) {
  auto client = client_for(server.port());
  const Json capabilities{
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
  auto answer = client->Post("/session", to_json_text(capabilities), "application/json");
  if (!answer) return failure("no answer from the driver to a new session");
  auto body = parse_json(answer->body);
  if (!body || !body->is_object() || !(*body)["value"].is_object()) return failure("new session: " + answer->body);
  const Json& value = (*body)["value"];
  // A refused session also carries an object in "value", with the error in it, so the status and
  // the id are both checked.
  if (answer->status != 200 || !value.contains("sessionId")) return failure("new session: " + answer->body);
  // Owned before the timeouts are set: if that request fails, dropping the session also ends the
  // program just started.
  std::unique_ptr<WebDriverSession> session(
      new WebDriverSession(std::move(client), value["sessionId"].get<std::string>()));
  // Milliseconds. With implicit at 0 a lookup answers at once, which leaves the waiting to
  // wait_for_element(); the script bound is what ends its promise if nothing matches.
  if (auto timeouts =
          session->request("POST", "/timeouts", Json{{"script", 30000}, {"pageLoad", 5000}, {"implicit", 0}});
      !timeouts) {
    return failure(timeouts.error());
  }
  return session;
}

// Anything other than GET and DELETE goes out as a POST, and a null body becomes {} because the
// protocol wants a JSON object there. `path` is relative to the session: "/url" becomes
// "/session/<id>/url".
Result<Json> WebDriverSession::request(const std::string& method, const std::string& path, const Json& body) {
  if (!open_) return failure("the session is closed");
  const std::string target = "/session/" + id_ + path;
  httplib::Result answer =
      method == "GET" ? client_->Get(target)
      : method == "DELETE"
          ? client_->Delete(target)
          : client_->Post(target, to_json_text(body.is_null() ? Json::object() : body), "application/json");
  if (!answer) return failure(method + " " + path + ": no answer from the driver");
  auto parsed = parse_json(answer->body);
  if (!parsed || !parsed->is_object()) return failure(method + " " + path + ": " + answer->body);
  Json value = (*parsed)["value"];
  if (answer->status != 200) {
    // Driver errors come as an object with "error" and "message"; for any other shape the raw
    // answer is reported.
    const std::string error =
        value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : answer->body;
    return failure(method + " " + path + " failed: " + error);
  }
  return value;
}

Result<Json> WebDriverSession::execute(const std::string& body, const Json& arguments) {
  return request("POST", "/execute/sync", Json{{"script", body}, {"args", arguments}});
}

// The condition is any script over the page and the program behind its bridge (a command's answer,
// a stored value, the window's size): no one event of the page tells when it comes to hold, so it
// is asked again, within a bound no loaded machine reaches.
Result<Json> WebDriverSession::wait_for(const std::string& body, std::chrono::milliseconds limit) {
  // The limit is checked only between tries, so a script begun just before the deadline still runs
  // to its own end.
  const auto until = std::chrono::steady_clock::now() + limit;
  Result<Json> last = Json(nullptr);
  while (std::chrono::steady_clock::now() < until) {
    // A failed script does not stop the wait; it is tried again like a false answer.
    last = execute(body);
    if (last && is_truthy(*last)) return last;
    std::this_thread::sleep_for(50ms);
  }
  // If the last try failed, its own error says more than the general message below. With a limit
  // of zero no try is made and `last` is still null, so the general message is returned.
  if (!last) return last;
  return failure("the page never satisfied: " + body);
}

std::optional<Element> as_element(const Json& value) {
  // The key's presence is tested before it is read, because indexing a const Json with a missing
  // key is not allowed.
  if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) return std::nullopt;
  return Element{value[kElementKey].get<std::string>()};
}

Result<Element> WebDriverSession::find(const std::string& css) {
  auto found = request("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
  if (!found) return failure(found.error());
  auto element = as_element(*found);
  if (!element) return failure("no element for " + css);
  return *element;
}

Result<Element> WebDriverSession::wait_for_element(const std::string& css, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto found = find(css);
    // The lookup comes before the deadline check, so one is made even with a zero limit, and the
    // last one's error is returned. The script's result is ignored, as only find() yields the
    // element. With a 10 s limit and no match, the script holds until its 30 s bound, so the
    // failure comes after about 30 s.
    if (found || std::chrono::steady_clock::now() >= until) return found;
    (void)execute(kAwaitElement, Json::array({css}));
  }
}

std::string WebDriverSession::element_path(const Element& element, const std::string& rest) const {
  return "/element/" + element.id + rest;
}

Status WebDriverSession::click(const Element& element) {
  auto done = request("POST", element_path(element, "/click"));
  if (!done) return failure(done.error());
  return {};
}

Status WebDriverSession::click_once_placed(const Element& element, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // One click is tried whatever the limit; after the deadline the last click's error is returned.
  Status clicked = click(element);
  while (!clicked && std::chrono::steady_clock::now() < until) {
    (void)execute(kAwaitChange);
    clicked = click(element);
  }
  return clicked;
}

Status WebDriverSession::type(const Element& element, const std::string& text) {
  auto done = request("POST", element_path(element, "/value"), Json{{"text", text}});
  if (!done) return failure(done.error());
  return {};
}

Result<std::string> WebDriverSession::text(const Element& element) {
  auto value = request("GET", element_path(element, "/text"));
  if (!value) return failure(value.error());
  return value->is_string() ? value->get<std::string>() : std::string();
}

Status WebDriverSession::press_keys(const std::string& keys) {
  Json presses = Json::array();
  for (std::size_t at = 0; at < keys.size();) {
    // One UTF-8 sequence is one key.
    const auto lead = static_cast<unsigned char>(keys[at]);
    // The lead byte gives the length, so `keys` must be well-formed UTF-8. "a\xee\x80\x84" splits
    // into "a" (0x61, one byte) and Tab (0xee, three bytes): two keys, four actions. The cast to
    // unsigned matters, since a signed 0xee would be negative and pass for a single byte.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    const std::string key = keys.substr(at, length);
    presses.push_back({{"type", "keyDown"}, {"value", key}});
    presses.push_back({{"type", "keyUp"}, {"value", key}});
    at += length;
  }
  // All presses travel in one request as a single keyboard source, and the driver performs them in
  // order.
  auto done = request("POST", "/actions",
                      Json{{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", presses}}})}});
  if (!done) return failure(done.error());
  return {};
}

Status WebDriverSession::navigate(const std::string& url) {
  auto done = request("POST", "/url", Json{{"url", url}});
  if (!done) return failure(done.error());
  return {};
}

Result<std::string> WebDriverSession::url() {
  auto value = request("GET", "/url");
  if (!value) return failure(value.error());
  return value->is_string() ? value->get<std::string>() : std::string();
}

Status WebDriverSession::close() {
  if (!open_) return {};
  // Must precede clearing open_, since request() refuses a closed session. The flag is cleared
  // even on failure, so the destructor does not send a second DELETE, and closing again succeeds
  // without doing anything.
  auto done = request("DELETE", "");
  open_ = false;
  if (!done) return failure(done.error());
  return {};
}

}  // namespace dorv::test
