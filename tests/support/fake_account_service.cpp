/*
 * Sends every request of five HTTP methods through one handler, which asks the shared State for an
 * answer, waits out its delay and writes it. A test's confirm() changes what later polls get, so
 * the confirmed name is read and written under the mutex. Scripted answers are kept apart from
 * that lock, in their own object.
 */
#include "support/fake_account_service.h"

#include <mutex>
#include <optional>
#include <utility>

namespace dorv::test {

struct FakeAccountService::State {
  ScriptedAnswers<std::pair<std::string, std::string>, FakeAnswer> scripts;
  std::mutex mutex;
  std::optional<std::string> confirmed_name;

  FakeAnswer default_answer(const std::string& method, const std::string& path) {
    if (method == "POST" && path == "/api/desktop/start") {
      return FakeAnswer::json(200, {{"userCode", kUserCode}, {"deviceCode", kDeviceCode}, {"expiresIn", 600}});
    }
    if (method == "POST" && path == "/api/desktop/poll") {
      std::lock_guard guard(mutex);
      if (!confirmed_name) return FakeAnswer::json(200, {{"pending", true}});
      return FakeAnswer::json(200, {{"token", kToken}, {"user", {{"name", *confirmed_name}}}});
    }
    return FakeAnswer::json(404, {{"error", "Not found"}});
  }

  FakeAnswer next_answer(const std::string& method, const std::string& path) {
    // The default is worked out even when a scripted answer wins; that is harmless, since it only
    // reads state.
    return scripts.next({method, path}).value_or(default_answer(method, path));
  }
};

FakeAccountService::FakeAccountService(const TestTls& tls)
    : FakeService(tls, {kHost}), state_(std::make_shared<State>()) {
  const auto serve = [state = state_, this](const httplib::Request& request, httplib::Response& response) {
    const FakeAnswer answer = state->next_answer(request.method, request.path);
    // If the server stops during the delay, the handler returns without writing the answer.
    if (answer.delay.count() > 0 && !server_.sleep_unless_stopped(answer.delay)) return;
    write_answer(answer, response);
  };
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) server_.route(method, ".*", serve);
}

// Stopped here, before the members go, because the handler uses this object through its captured
// pointer.
FakeAccountService::~FakeAccountService() { server_.stop(); }

void FakeAccountService::set_answer(std::string method, std::string path, FakeAnswer answer) {
  state_->scripts.set({std::move(method), std::move(path)}, std::move(answer));
}

void FakeAccountService::queue(std::string method, std::string path, FakeAnswer answer) {
  state_->scripts.queue({std::move(method), std::move(path)}, std::move(answer));
}

void FakeAccountService::confirm(std::string name) {
  std::lock_guard guard(state_->mutex);
  state_->confirmed_name = std::move(name);
}

}  // namespace dorv::test
