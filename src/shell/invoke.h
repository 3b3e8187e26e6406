#pragma once
// One call from the page: the message, and a responder that answers it exactly once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"

namespace dorv::shell {

// The argument body of a call: JSON (normally an object) or raw bytes.
using InvokeBody = std::variant<Json, std::vector<std::uint8_t>>;

// The web view that made a call. An empty label means the call came from no window
// (for example from test code driving the headless shell).
struct WebviewRef {
  std::string label;
};

struct InvokeMessage {
  std::string command;
  InvokeBody body;
  WebviewRef webview;
};

namespace detail {
struct CallState;
}

// Answers one call exactly once, from any thread; the answer is carried to the main thread.
// A responder destroyed without answering answers a failure, so the page's promise never hangs.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<detail::CallState> state);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Each returns false when the call had already been answered.
  bool resolve(Json value);
  bool reject(Json value);
  bool reject(std::string message) { return reject(Json(std::move(message))); }
  bool reject(const char* message) { return reject(Json(message)); }

  bool answered() const;

 private:
  void drop();
  std::shared_ptr<detail::CallState> state_;
};

struct Invocation {
  InvokeMessage message;
  Responder responder;
  std::vector<std::string> access_entries;  // the resolved grants, kept only to be released
};

// The text a dropped responder answers.
inline constexpr const char* kDroppedResponderMessage = "The command ended without answering.";

namespace detail {

// What a call needs to deliver its answer: made by the shell for every call.
class CallState {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;
  explicit CallState(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Exactly-once delivery of an answer or a failure; each returns false when already answered.
  bool resolve(Json value) { return answer(true, std::move(value)); }
  bool reject(Json value) { return answer(false, std::move(value)); }
  bool is_answered() const;

  // While the shell hands the call to the command handler, a dropped responder does not answer at
  // once: after the handler returns the shell answers "not found" or the dropped-responder failure.
  void begin_dispatch();
  // True when the responder was dropped unanswered during dispatch.
  bool end_dispatch();
  void on_drop();

 private:
  bool answer(bool ok, Json value);

  Deliver deliver_;
  mutable std::mutex mutex_;
  bool answered_ = false;
  bool dispatching_ = false;
  bool dropped_in_dispatch_ = false;
};

}  // namespace detail

using CallStateDeliver = detail::CallState::Deliver;

}  // namespace dorv::shell
