#pragma once
// A small W3C WebDriver client over plain HTTP, and the WebKitWebDriver server it talks to, for the
// end-to-end tests of the real window.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace httplib {
class Client;
}

namespace dorv::test {

// WebKitWebDriver on a free loopback port, in a process group of its own (the program it starts
// belongs to it too); its output goes to `log`. Ended with its whole group when dropped.
class WebDriverServer {
 public:
  static Result<std::unique_ptr<WebDriverServer>> start(const std::filesystem::path& log);
  ~WebDriverServer();
  WebDriverServer(const WebDriverServer&) = delete;
  WebDriverServer& operator=(const WebDriverServer&) = delete;

  int port() const { return port_; }

 private:
  WebDriverServer(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

// One element of the page, as the driver names it.
struct Element {
  std::string id;
};

// The element a script returned, when it returned one.
std::optional<Element> as_element(const Json& value);

class WebDriverSession {
 public:
  // Starts `program` with `args` under the driver and takes over its window.
  static Result<std::unique_ptr<WebDriverSession>> open(const WebDriverServer& server,
                                                        const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);
  ~WebDriverSession();  // close()
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // The body of a function run in the page with `arguments`; its return value (a promise is
  // awaited by the driver as well).
  Result<Json> execute(const std::string& body, const Json& arguments = Json::array());
  // Runs `body` again until it returns something other than null, false or undefined.
  Result<Json> wait_for(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(60));

  Result<Element> find(const std::string& css);
  // Waits until an element matches `css`, told by the page as its document changes.
  Result<Element> wait_for_element(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(60));
  Status click(const Element& element);
  // Clicks until the click takes: right after a start or a resize the window is still being placed,
  // and a click can find nothing to press. Each new try follows the page's next resize or change.
  Status click_once_placed(const Element& element, std::chrono::milliseconds limit = std::chrono::seconds(60));
  Status type(const Element& element, const std::string& text);
  Result<std::string> text(const Element& element);
  // Presses and releases each key of `keys` in turn on the keyboard, wherever the focus is (the
  // WebDriver key codes, such as "\xee\x80\x84" for Tab, name the special keys).
  Status press_keys(const std::string& keys);

  Status navigate(const std::string& url);
  Result<std::string> url();

  // Ends the session: the driver closes the window and the program ends.
  Status close();

 private:
  WebDriverSession(std::unique_ptr<httplib::Client> client, std::string id);
  Result<Json> request(const std::string& method, const std::string& path, const Json& body = nullptr);
  std::string element_path(const Element& element, const std::string& rest) const;

  std::unique_ptr<httplib::Client> client_;
  std::string id_;
  bool open_ = true;
};

}  // namespace dorv::test
