#pragma once
// Tests that talk to the fake providers over real HTTPS on loopback: one test authority per suite,
// a fresh fake and a client that reaches it under the production hosts for every test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/http_client.h"
#include "support/fake_providers.h"
#include "support/test_tls.h"

namespace dorv::test {

class FakeProvidersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { tls_ = new TestTls(FakeProviders::tls_names()); }
  static void TearDownTestSuite() {
    delete tls_;
    tls_ = nullptr;
  }

  static std::shared_ptr<HttpClient> make_client(HttpClientOptions options) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return client.value_or(nullptr);
  }

  // A client whose provider hosts all lead to a port on 127.0.0.1 that nothing listens on.
  static std::shared_ptr<HttpClient> refusing_client() {
    const int port = closed_loopback_port();
    HttpClientOptions options{.ca_file = tls_->ca_file()};
    for (Provider provider : kAllProviders) {
      options.connect_to.push_back(std::string(FakeProviders::host(provider)) +
                                   ":443:127.0.0.1:" + std::to_string(port));
    }
    return make_client(std::move(options));
  }

  static inline TestTls* tls_ = nullptr;
  FakeProviders fakes_{*tls_};
  std::shared_ptr<HttpClient> http_ = make_client(fakes_.client_options());
};

}  // namespace dorv::test
