#pragma once
// An in-process back-end with no display: windows are plain records, events and answers are
// recorded, and the main loop is a task queue. Used by unit tests and the command harness; the
// program itself never links it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/headless/headless_window.h"

namespace dorv::shell {

class HeadlessShortcuts final : public ShortcutService {
 public:
  Status register_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  // Test control: make the next registrations fail as if another program held the shortcut.
  void set_held_by_other_program(bool held);

 private:
  mutable std::mutex mutex_;
  bool held_ = false;
  std::vector<Shortcut> registered_;
};

class HeadlessBackend final : public Backend {
 public:
  struct DeliveredEvent {
    std::string label;
    std::string event;
    std::vector<std::int64_t> handler_ids;
    Json payload;
  };

  HeadlessBackend();
  ~HeadlessBackend() override;

  Status create_windows(App& app) override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  // Ends the loop with `code` once no task is left in its queue.
  void quit_when_idle(int code);
  // From now on SIGTERM, SIGINT and SIGHUP reach App::request_quit on the loop, as they do in the
  // real window's. The command harness asks for it; in-process tests keep the signals' defaults.
  void quit_on_signals();
  void post(std::function<void()> task) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  void deliver_event(const std::string& label, std::string_view event, const std::vector<std::int64_t>& handler_ids,
                     const Json& payload) override;
  ShortcutService& shortcuts() override { return shortcuts_; }
  // The headless windows keep their pages' storage in memory only: nothing is on disk to drop.
  void forget_page_storage(std::function<void(Status)> done) override { done({}); }
  std::optional<std::filesystem::path> page_storage_database() const override { return std::nullopt; }

  // Test controls.
  HeadlessShortcuts& headless_shortcuts() { return shortcuts_; }
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;
  // Runs the queued main-thread tasks on the calling thread; returns how many ran.
  std::size_t run_pending();
  // Runs queued tasks until `done` holds or the deadline passes; false on time-out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
  std::vector<DeliveredEvent> delivered_events() const;
  void on_event(std::function<void(const DeliveredEvent&)> observer);
  // Delivers a shortcut event as the global-shortcut service would.
  void press_shortcut(const Shortcut& shortcut, ShortcutState state);
  std::optional<int> exit_code() const;

 private:
  App* app_ = nullptr;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  HeadlessShortcuts shortcuts_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::optional<int> idle_exit_code_;
  std::vector<DeliveredEvent> events_;
  std::function<void(const DeliveredEvent&)> observer_;
};

}  // namespace dorv::shell
