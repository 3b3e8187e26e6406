#include "support/fake_account_service.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace dorv::test {

struct FakeAccountService::State {
  struct Script {
    std::deque<FakeAnswer> queued;
    std::optional<FakeAnswer> standing;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  std::optional<std::string> confirmed_name;

  FakeAnswer default_answer(const std::string& method, const std::string& path) const {
    if (method == "POST" && path == "/api/desktop/start") {
      return FakeAnswer::json(200, {{"userCode", kUserCode}, {"deviceCode", kDeviceCode}, {"expiresIn", 600}});
    }
    if (method == "POST" && path == "/api/desktop/poll") {
      if (!confirmed_name) return FakeAnswer::json(200, {{"pending", true}});
      return FakeAnswer::json(200, {{"token", kToken}, {"user", {{"name", *confirmed_name}}}});
    }
    return FakeAnswer::json(404, {{"error", "Not found"}});
  }

  FakeAnswer next_answer(const std::string& method, const std::string& path) {
    std::lock_guard guard(mutex);
    auto found = scripts.find({method, path});
    if (found != scripts.end()) {
      Script& script = found->second;
      if (!script.queued.empty()) {
        FakeAnswer answer = std::move(script.queued.front());
        script.queued.pop_front();
        return answer;
      }
      if (script.standing) return *script.standing;
    }
    return default_answer(method, path);
  }
};

FakeAccountService::FakeAccountService(const TestTls& tls)
    : tls_(tls), state_(std::make_shared<State>()), server_(tls) {
  const auto serve = [state = state_, this](const httplib::Request& request, httplib::Response& response) {
    const FakeAnswer answer = state->next_answer(request.method, request.path);
    if (answer.delay.count() > 0 && !server_.sleep_unless_stopped(answer.delay)) return;
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (!answer.body.empty() || !answer.content_type.empty()) response.set_content(answer.body, answer.content_type);
  };
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) server_.route(method, ".*", serve);
}

FakeAccountService::~FakeAccountService() { server_.stop(); }

std::vector<std::string> FakeAccountService::tls_names() { return {std::string(kHost), "localhost", "127.0.0.1"}; }

HttpClientOptions FakeAccountService::client_options() const {
  HttpClientOptions options;
  options.connect_to.push_back(server_.connect_to(kHost));
  options.ca_file = tls_.ca_file();
  return options;
}

void FakeAccountService::set_answer(std::string method, std::string path, FakeAnswer answer) {
  std::lock_guard guard(state_->mutex);
  state_->scripts[{std::move(method), std::move(path)}].standing = std::move(answer);
}

void FakeAccountService::queue(std::string method, std::string path, FakeAnswer answer) {
  std::lock_guard guard(state_->mutex);
  state_->scripts[{std::move(method), std::move(path)}].queued.push_back(std::move(answer));
}

void FakeAccountService::confirm(std::string name) {
  std::lock_guard guard(state_->mutex);
  state_->confirmed_name = std::move(name);
}

}  // namespace dorv::test
