#pragma once
// The real program under WebKitWebDriver, for the end-to-end tests: the test launcher with a data
// folder of its own, pointed at the fake providers, the fake bot platforms and the fake account service, its output in
// a log the tests read, and its window found from outside over X11.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/webdriver.h"
#include "support/fake_account_service.h"
#include "support/fake_bot_api.h"
#include "support/fake_providers.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "support/x11_windows.h"

namespace dorv::test {

// The folder a suite's logs, screenshots and files go to: `suite_default`, unless
// DORV_E2E_OUTPUT_DIR names another, as several runs at once (a stress run over separate displays)
// each need a folder of their own.
std::filesystem::path output_folder(std::filesystem::path suite_default);

class RealProgram {
 public:
  // `output` is where the logs and screenshots go (kept after the run).
  explicit RealProgram(std::filesystem::path output);
  ~RealProgram();

  // Starts the launcher under the driver (the same data folder every time, so a restart keeps what
  // the page stored) and waits until its page says it is ready.
  Status start();
  // The address inside the application that the next starts open the window at ("?pet=off").
  void open_at(std::string address) { address_ = std::move(address); }
  // Ends the session; the program closes its window and exits.
  Status stop();
  // Kills the program with SIGKILL, as a crash would end it (its web engine's processes die with
  // it), or ends it with another signal (SIGTERM, as a logout does), waits until it is gone and
  // drops the driver that started it; start() brings both back.
  Status kill(int signal = SIGKILL);

  WebDriverSession& page() { return *session_; }
  FakeProviders& fakes() { return fakes_; }
  FakeBotApi& bots() { return bots_; }
  FakeAccountService& account() { return account_; }

  // The launcher's log (standard output and error of the program and its web processes).
  std::string log() const;
  // Console lines the page wrote at level error or warning (content-policy reports among them),
  // from `offset` in the log on.
  std::vector<std::string> console_problems(std::size_t offset = 0) const;

  // The program's window as X has it, and a wait until `done` holds for it.
  std::optional<ClientWindow> window() const;
  bool wait_for_window(const std::function<bool(const ClientWindow&)>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // The middle of the element that `find` (a script body) returns, in root coordinates, once it has
  // kept its place for a few readings (the panel still settles after a tab change): where a
  // person's pointer presses it. The element is scrolled into view first, to `block` as
  // scrollIntoView places it ("nearest" keeps what is in view where it is).
  Result<std::pair<int, int>> settled_middle(const std::string& find, const std::string& block = "center");

  // What the X server shows of the program's window, as a PNG file.
  Status save_screen(const std::filesystem::path& path) const;
  // The same once the window has stopped changing: two pictures in a row the same, with nothing
  // drawn into the window while the second was taken (a resize is drawn some frames after X has the
  // new size, and transitions run on).
  Status save_settled_screen(const std::filesystem::path& path,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Hides what the pets draw (their layout stays): a moving pet never lets the window settle, and
  // the pictures taken for the rest of the page do not look at it (the pet's own tests do).
  Status hide_pets();

  const std::filesystem::path& output() const { return output_; }
  // The program's application-data folder (the same for every start).
  std::filesystem::path app_data() const { return data_.path() / "app"; }

 private:
  std::filesystem::path output_;
  TestTls tls_;
  FakeProviders fakes_;
  FakeBotApi bots_;
  FakeAccountService account_;
  TempFolder data_;
  std::unique_ptr<WebDriverServer> server_;
  std::unique_ptr<WebDriverSession> session_;
  std::filesystem::path log_;
  _XDisplay* display_ = nullptr;
  std::optional<std::string> address_;
};

}  // namespace dorv::test
