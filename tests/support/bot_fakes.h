#pragma once
// The fakes a test of the bot connectors answers from: the Bot API, and the model providers for a
// bot that answers with a model, behind one test authority; one client's options reach both.
//
//   test::BotFakes fakes_;
//   test::FakeBotApi& bots_ = fakes_.bots;
//   ... harness with fakes_.client_options() ...
#include "platform/http_client.h"
#include "support/fake_bot_api.h"
#include "support/fake_providers.h"
#include "support/fake_service.h"
#include "support/test_tls.h"

namespace dorv::test {

struct BotFakes {
  HttpClientOptions client_options() const { return client_options_of(bots, providers); }

  TestTls tls{tls_names_of<FakeBotApi, FakeProviders>()};
  FakeBotApi bots{tls};
  FakeProviders providers{tls};
};

}  // namespace dorv::test
