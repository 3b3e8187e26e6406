#pragma once
// A fake account service for the tests: one HTTPS server on 127.0.0.1 under the service's
// production host. POST /api/desktop/start hands out a pairing (kUserCode, kDeviceCode); POST
// /api/desktop/poll answers {"pending":true} until the website side confirms(), then the device
// token with the account's name. A test can give any method and path answers of its own: queued
// one-off answers first, in order, then a standing one, else the defaults above; anything else is
// a 404 with {"error":"Not found"}.
//
//   TestTls tls{FakeAccountService::tls_names()};
//   FakeAccountService account{tls};
//   ... harness with account.client_options() ...; account.confirm("Sam"); account.requests() ...
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_https_server.h"
#include "support/fake_providers.h"
#include "support/fake_service.h"
#include "support/test_tls.h"

namespace dorv::test {

class FakeAccountService : public FakeService {
 public:
  // `tls` must carry tls_names() and outlive the fixture.
  explicit FakeAccountService(const TestTls& tls);
  ~FakeAccountService();

  // Written out here rather than taken from the program, so a wrong address in the program does
  // not quietly reach the fake.
  static constexpr std::string_view kHost = "account.dorv.app";
  static constexpr std::string_view kOrigin = "https://account.dorv.app";
  static constexpr std::string_view kUserCode = "a1B2c3D4";
  static constexpr std::string_view kDeviceCode = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  static constexpr std::string_view kToken = "dorv-device-7f3c9e1a-token";

  // The service's host, then "localhost" and "127.0.0.1".
  static std::vector<std::string> tls_names() { return names_for({kHost}); }

  void set_answer(std::string method, std::string path, FakeAnswer answer);
  void queue(std::string method, std::string path, FakeAnswer answer);
  // The website confirms the pairing: later polls get the token and this name.
  void confirm(std::string name);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dorv::test
