/*
 * Keeps each call to a single answer through one mutex-guarded flag. Resolve and reject both end
 * in answer(), where the first caller sets answered_ and delivers, and later callers get false. A
 * Responder that is destroyed or assigned over reports through on_drop, which rejects at once or,
 * between begin_dispatch and end_dispatch, only records the drop and leaves the failure to the
 * dispatcher.
 */
#include "shell/invoke.h"

namespace dorv::shell {
namespace detail {

bool CallState::answer(bool ok, Json value) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
  }
  // Called with the mutex released, so a deliver_ that asks is_answered() does not deadlock.
  deliver_(ok, std::move(value));
  return true;
}

bool CallState::is_answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void CallState::begin_dispatch() {
  std::lock_guard lock(mutex_);
  dispatching_ = true;
}

bool CallState::end_dispatch() {
  std::lock_guard lock(mutex_);
  dispatching_ = false;
  return dropped_in_dispatch_ && !answered_;
}

void CallState::on_drop() {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    if (dispatching_) {
      dropped_in_dispatch_ = true;
      return;
    }
  }
  // The lock has to be gone by here, because answer() takes the same non-recursive mutex.
  reject(Json(kDroppedResponderMessage));
}

}  // namespace detail

Responder::Responder(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() { drop(); }

void Responder::drop() {
  if (!state_) return;
  // Emptying state_ first makes a second drop() do nothing.
  auto state = std::move(state_);
  state->on_drop();
}

bool Responder::resolve(Json value) { return state_ && state_->resolve(std::move(value)); }

bool Responder::reject(Json value) { return state_ && state_->reject(std::move(value)); }

bool Responder::answered() const { return !state_ || state_->is_answered(); }

}  // namespace dorv::shell
