#pragma once
// A fake Telegram-like and Bale-like Bot API for the tests: one HTTPS server on 127.0.0.1 that
// answers under both services' production hosts (told apart by the Host header). Every call is
// POST /bot<token>/<method>; it answers with the answers queued for that service and method, in
// order, then the standing one, else the default: for getMe a bot (id 7001, username
// "dorv_test_bot"), for getUpdates an empty list, for anything else {"ok":true,"result":true}.
//
//   TestTls tls{FakeBotApi::tls_names()};
//   FakeBotApi bots{tls};
//   bots.queue(BotService::Telegram, "getChat", FakeAnswer::json(400, {{"ok", false}}));
//   ... harness with bots.client_options() ...; bots.requests().back().json ...
//
// Every wait in here is bounded, and everything held ends when the fixture stops or goes away.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/fake_https_server.h"
#include "support/fake_providers.h"
#include "support/fake_service.h"
#include "support/test_tls.h"

namespace dorv::test {

enum class BotService { Telegram, Bale };

// A plain answer is a FakeAnswer (status, headers, body; its delay is honoured, its other modes
// are not); the streaming ones are the fake's own.
struct BotAnswer {
  enum class Body {
    Whole,              // the FakeAnswer's body, with its length
    DeclaredThenStall,  // the head declares `declared_length`, then one space every 100 ms
    Endless,            // a chunked body that never ends: {"ok":true,"result":"xxxx…
    CutShort,           // the head declares `declared_length`, then the FakeAnswer's body (shorter) and a close
  };

  BotAnswer(FakeAnswer answer) : whole(std::move(answer)) {}  // NOLINT: a plain answer is a bot answer

  FakeAnswer whole;
  Body kind = Body::Whole;
  std::uint64_t declared_length = 0;

  // 200 with {"ok":true,"result":result}
  static BotAnswer ok(const Json& result);
  // `status` with a head that declares `length` bytes, then a body that trickles.
  static BotAnswer declared_then_stall(std::uint64_t length, int status = 200);
  static BotAnswer endless();
  // `status` with a head that declares `length` bytes; only `sent` of them come before the
  // connection closes.
  static BotAnswer cut_short(std::string sent, std::uint64_t length, int status = 200);
};

// One call as the fake saw it.
struct BotRequest {
  std::optional<BotService> service;  // from the Host header
  std::string token;                  // between "/bot" and the last "/"
  std::string method;                 // after the last "/"
  std::string http_method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<Json> json;  // the body parsed, when it is JSON
  bool body_read = false;    // false while only the head has come

  std::optional<std::string> header(std::string_view name) const;
};

class FakeBotApi : public FakeService {
 public:
  // `tls` must carry tls_names() and outlive the fixture.
  explicit FakeBotApi(const TestTls& tls);
  ~FakeBotApi();

  // The two services' API hosts, then "localhost" and "127.0.0.1".
  static std::vector<std::string> tls_names();
  static std::string_view host(BotService service);
  static constexpr std::int64_t kDefaultBotId = 7001;

  void set_answer(BotService service, std::string method, BotAnswer answer);
  void queue(BotService service, std::string method, BotAnswer answer);

  std::vector<BotRequest> requests() const;
  // The methods called, in order ("getChat", "getChatMember", …).
  std::vector<std::string> methods() const;
  // Body bytes written by the streaming answers so far.
  std::uint64_t streamed_bytes() const;
  // Whether `count` endless answers have ended because a write failed (the client left) within
  // `limit`; once they have, their streamed bytes are final.
  bool wait_for_dropped_streams(std::size_t count, std::chrono::milliseconds limit) const;

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dorv::test
