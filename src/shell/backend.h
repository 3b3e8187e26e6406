#pragma once
// What a back-end (the real WebKitGTK window, or the headless one of the tests) provides to the shell.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"

namespace dorv::shell {

class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the context's windows; called once while the application is built.
  virtual Status create_windows(App& app) = 0;
  // Runs the main loop on the calling thread; `on_ready` runs once when the loop is ready.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int code) = 0;
  // Runs `task` on the main thread; safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  // Hands an event to the page of window `label`, for the page's listener ids (main thread).
  virtual void deliver_event(const std::string& label, std::string_view event,
                             const std::vector<std::int64_t>& handler_ids, const Json& payload) = 0;
  virtual ShortcutService& shortcuts() = 0;
  // Drops what the web engine keeps of the pages' local storage, its files and their logs with it,
  // and calls `done` on the main thread once they are gone (main thread). The engine's own log of
  // the storage keeps removed values in its earlier frames for as long as the engine holds the
  // file open, so a page that removed something it must not leave on disk has the storage dropped
  // whole and writes back what it keeps.
  virtual void forget_page_storage(std::function<void(Status)> done) = 0;
  // The engine's database of the program's page storage: what the page writes is there once the
  // engine has committed it, which it does some moments after the write. Nothing when the back-end
  // keeps no page storage on disk. Safe from any thread.
  virtual std::optional<std::filesystem::path> page_storage_database() const = 0;
};

}  // namespace dorv::shell
