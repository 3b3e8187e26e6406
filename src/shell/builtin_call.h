#pragma once
// What a built-in command's handler reaches: the application's public face, the calling window and
// the page-side records the shell keeps for its pages. Private to the shell.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "shell/app.h"

namespace dorv::shell {

// The pages' event listeners: window label -> event name -> handler ids, under their lock.
using PageListeners = std::map<std::string, std::map<std::string, std::vector<std::int64_t>>, std::less<>>;

struct BuiltinCall {
  App& app;
  const std::string& label;  // the calling window's
  const Json* args;          // the call's arguments when they are an object; otherwise none
  // The calling window, for the window facility (its commands are refused without one).
  std::shared_ptr<Window> window;
  std::mutex& listeners_mutex;
  PageListeners& listeners;
  const std::function<void(const std::string&)>& ready_listener;

  // The argument under `key`, or nothing.
  const Json* arg(const char* key) const {
    if (!args) return nullptr;
    auto found = args->find(key);
    return found == args->end() ? nullptr : &*found;
  }
};

}  // namespace dorv::shell
