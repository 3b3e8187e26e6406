// The loopback pairing listener through a raw socket client: the exact bytes of its answers, the
// rules for paths, methods and origins, clients that send nothing, trickle or leave before the
// answer, the lifetime and the generation that end it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "account/pairing_server.h"
#include "support/manual_clock.h"
#include "support/raw_loopback_client.h"
#include "support/wait_and_read.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::raw_exchange;
using test::RawLoopbackClient;

constexpr std::string_view kOrigin = "https://account.dorv.app";
constexpr std::string_view kCode = "a1B2c3D4";

std::string request(std::string_view line, std::string_view headers) {
  return std::string(line) + "\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n";
}
std::string get_with_origin(std::string_view origin) {
  return request("GET /dorv-pair HTTP/1.1", "Origin: " + std::string(origin) + "\r\n");
}

// One listener on a thread of the test's own, with its own generation counter.
class Listener {
 public:
  explicit Listener(PairingServerLimits limits = {}) {
    auto bound = LoopbackListener::bind();
    if (!bound) return;
    port_ = bound->port();
    PairingServerInputs inputs{.user_code = std::string(kCode),
                               .allowed_origin = std::string(kOrigin),
                               .listener = std::move(*bound),
                               .generation = 1,
                               .counter = &counter_,
                               .limits = std::move(limits)};
    thread_ = std::thread([this, inputs = std::move(inputs)]() mutable {
      PairingServer(std::move(inputs));
      ended_ = true;
    });
  }
  ~Listener() {
    counter_ = 2;
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  void start_newer() { counter_.fetch_add(1); }
  bool ended() const { return ended_; }
  // True once the listener's thread has ended; false only past a generous bound.
  bool wait_for_end() const {
    return test::eventually([this] { return ended_.load(); });
  }

 private:
  std::atomic<std::uint64_t> counter_{1};
  std::atomic<bool> ended_ = false;
  int port_ = 0;
  std::thread thread_;
};

TEST(PairingServer, AnswersWithTheExactBytes) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string allowed_head =
      "Access-Control-Allow-Origin: https://account.dorv.app\r\n"
      "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\n"
      "Access-Control-Allow-Private-Network: true\r\n"
      "Vary: Origin\r\n"
      "Content-Type: application/json\r\n";

  const auto code = raw_exchange(listener.port(), get_with_origin(kOrigin));
  EXPECT_TRUE(code.closed);
  EXPECT_EQ(code.bytes, "HTTP/1.1 200 OK\r\n" + allowed_head +
                            "Content-Length: 23\r\nConnection: close\r\n\r\n{\"userCode\":\"a1B2c3D4\"}");
  EXPECT_EQ(code.bytes.size() - code.bytes.find("\r\n\r\n") - 4, 23u);

  const auto preflight = raw_exchange(
      listener.port(), request("OPTIONS /dorv-pair HTTP/1.1",
                               "Origin: https://account.dorv.app\r\nAccess-Control-Request-Private-Network: true\r\n"));
  EXPECT_EQ(preflight.bytes,
            "HTTP/1.1 204 No Content\r\n" + allowed_head + "Content-Length: 0\r\nConnection: close\r\n\r\n");

  const auto refused = raw_exchange(listener.port(), get_with_origin("https://evil.example"));
  EXPECT_EQ(refused.bytes, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.bytes.size(), 64u);
}

TEST(PairingServer, FollowsThePathMethodAndOriginRules) {
  Listener listener;
  enum Expect { Code, Preflight, Forbidden, NoAnswer };
  const std::string origin_line = "Origin: https://account.dorv.app\r\n";
  const struct {
    const char* name;
    std::string request;
    Expect expect;
  } cases[] = {
      {"a query is ignored", request("GET /dorv-pair?port=1&x=y HTTP/1.1", origin_line), Code},
      {"a trailing slash", request("GET /dorv-pair/ HTTP/1.1", origin_line), NoAnswer},
      {"a capital letter", request("GET /Dorv-pair HTTP/1.1", origin_line), NoAnswer},
      {"lower-case get", request("get /dorv-pair HTTP/1.1", origin_line), NoAnswer},
      {"POST", request("POST /dorv-pair HTTP/1.1", origin_line), NoAnswer},
      {"POST with a wrong origin", request("POST /dorv-pair HTTP/1.1", "Origin: https://evil.example\r\n"), NoAnswer},
      {"an empty request line", request("", origin_line), NoAnswer},
      {"a capitalised name, spaces around the value",
       request("GET /dorv-pair HTTP/1.1", "ORIGIN:   https://account.dorv.app  \r\n"), Code},
      {"OPTIONS with a lower-case name", request("OPTIONS /dorv-pair HTTP/1.1", "origin: https://account.dorv.app\r\n"),
       Preflight},
      {"runs of white space in the request line", request("GET  \t/dorv-pair   HTTP/1.1", origin_line), Code},
      {"a trailing slash on the origin", get_with_origin("https://account.dorv.app/"), Forbidden},
      {"the host in capitals", get_with_origin("https://ACCOUNT.dorv.app"), Forbidden},
      {"plain http", get_with_origin("http://account.dorv.app"), Forbidden},
      {"a space before the colon", request("GET /dorv-pair HTTP/1.1", "Origin : https://account.dorv.app\r\n"),
       Forbidden},
      {"two Origin lines, the first wrong",
       request("GET /dorv-pair HTTP/1.1", "Origin: https://evil.example\r\n" + origin_line), Forbidden},
      {"no Origin line", request("GET /dorv-pair HTTP/1.1", ""), Forbidden},
      {"OPTIONS without an origin", request("OPTIONS /dorv-pair HTTP/1.1", ""), Forbidden},
  };
  for (const auto& c : cases) {
    const auto reply = raw_exchange(listener.port(), c.request);
    EXPECT_TRUE(reply.closed) << c.name;
    switch (c.expect) {
      case Code: EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << reply.bytes; break;
      case Preflight: EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 204 No Content\r\n")) << c.name; break;
      case Forbidden: EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 403 Forbidden\r\n")) << c.name; break;
      case NoAnswer: EXPECT_EQ(reply.bytes, "") << c.name; break;
    }
  }
  // A head past the size limit is cut there; what was read still decides the answer.
  const std::string long_head =
      request("GET /dorv-pair HTTP/1.1", origin_line + "X-Pad: " + std::string(6000, 'p') + "\r\n");
  EXPECT_TRUE(raw_exchange(listener.port(), long_head).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

// Each case runs the listener on a clock of the test's own: it moves only when the test moves it,
// and the test waits until the listener has read the time it was given before looking at what it
// did. A client whose connect returned is next in the listener's queue, so two readings after it
// (the loop's check, then the connection's deadline) it is the connection being read.
bool still_open(RawLoopbackClient& client) { return !client.read_until_closed(1ms).closed; }

TEST(PairingServer, DropsASilentClientAfterThreeSecondsAndServesTheNext) {
  test::ManualClock time;
  Listener listener({.clock = time.clock()});
  RawLoopbackClient silent(listener.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(time.wait_for_readings(3));
  RawLoopbackClient next(listener.port());
  ASSERT_TRUE(next.send(get_with_origin(kOrigin)));

  time.advance(3s - 1ms);
  ASSERT_TRUE(time.wait_for_readings());
  EXPECT_TRUE(still_open(silent)) << "dropped before its three seconds";
  time.advance(1ms);
  const auto dropped = silent.read_until_closed(20s);
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.bytes, "");
  const auto served = next.read_until_closed(20s);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << served.bytes;
}

// A client that sends one byte now and then never waits long enough for one receive to time out;
// the connection's one deadline ends it all the same.
TEST(PairingServer, DropsATricklingClientAtTheConnectionsDeadline) {
  test::ManualClock time;
  Listener listener({.clock = time.clock()});
  RawLoopbackClient trickling(listener.port());
  ASSERT_TRUE(trickling.connected());
  ASSERT_TRUE(time.wait_for_readings(3));
  RawLoopbackClient next(listener.port());
  ASSERT_TRUE(next.send(get_with_origin(kOrigin)));

  const std::string slow = "GET /dorv-pair HTTP/1.1\r\nX-Slow: a";
  for (std::size_t quarter = 0; quarter < 12; ++quarter) {
    ASSERT_TRUE(still_open(trickling)) << "dropped after " << quarter * 250 << " ms";
    ASSERT_TRUE(trickling.send(slow.substr(quarter, 1)));
    time.advance(250ms);
    ASSERT_TRUE(time.wait_for_readings());
  }
  EXPECT_TRUE(trickling.read_until_closed(20s).closed);
  const auto served = next.read_until_closed(20s);
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << served.bytes;
}

TEST(PairingServer, EndsWithItsLifetime) {
  test::ManualClock time;
  Listener listener({.lifetime = 1500ms, .clock = time.clock()});
  ASSERT_TRUE(raw_exchange(listener.port(), get_with_origin(kOrigin)).bytes.starts_with("HTTP/1.1 200 OK"));
  // A connection still being read when the lifetime runs out ends with it, before its own 3 s.
  RawLoopbackClient silent(listener.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(time.wait_for_readings(3));
  time.advance(1500ms);
  EXPECT_TRUE(silent.read_until_closed(20s).closed);
  ASSERT_TRUE(listener.wait_for_end());
  EXPECT_FALSE(RawLoopbackClient(listener.port()).connected());
}

TEST(PairingServer, EndsWhenANewerPairingStarts) {
  test::ManualClock time;  // stands still: only the newer pairing can end the listener
  Listener listener({.clock = time.clock()});
  ASSERT_TRUE(raw_exchange(listener.port(), get_with_origin(kOrigin)).closed);
  listener.start_newer();
  ASSERT_TRUE(listener.wait_for_end());
  EXPECT_FALSE(RawLoopbackClient(listener.port()).connected());
}

// Twenty clients that send their request and leave with a reset before the answer (whose send then
// fails with EPIPE), then one that waits for it; ends the process with 0 when that one is answered.
// SIGPIPE keeps its default action here, which would end the process instead.
[[noreturn]] void serve_clients_that_leave() {
  std::signal(SIGPIPE, SIG_DFL);
  Listener listener;
  for (int i = 0; i < 20; ++i) {
    RawLoopbackClient leaving(listener.port());
    if (!leaving.send(get_with_origin(kOrigin))) std::_Exit(2);
    leaving.leave_with_reset();
  }
  const bool answered = raw_exchange(listener.port(), get_with_origin(kOrigin)).bytes.starts_with("HTTP/1.1 200 OK");
  std::_Exit(answered ? 0 : 1);
}

TEST(PairingServer, SurvivesClientsThatLeaveBeforeTheAnswer) {
  // Such a client does make the answer's send fail with a broken pipe.
  auto bound = LoopbackListener::bind();
  ASSERT_TRUE(bound);
  RawLoopbackClient leaving(bound->port());
  ASSERT_TRUE(leaving.send(get_with_origin(kOrigin)));
  leaving.leave_with_reset();
  pollfd waiting{bound->descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
  const int accepted = ::accept4(bound->descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  char head[512];
  EXPECT_GT(::recv(accepted, head, sizeof head, 0), 0);
  const ssize_t sent = ::send(accepted, "HTTP/1.1 204 No Content\r\n\r\n", 27, MSG_NOSIGNAL);
  const int error = errno;
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(error, EPIPE) << std::strerror(error);
  ::close(accepted);

  // The listener, in a process of its own where a SIGPIPE would end it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(serve_clients_that_leave(), testing::ExitedWithCode(0), "");
}

TEST(PairingServer, RunsOnAThreadNamedDorvPair) {
  auto bound = LoopbackListener::bind();
  ASSERT_TRUE(bound);
  const int port = bound->port();
  std::atomic<std::uint64_t> counter{1};
  ASSERT_EQ(start_pairing_thread({.user_code = std::string(kCode),
                                  .allowed_origin = std::string(kOrigin),
                                  .listener = std::move(*bound),
                                  .generation = 1,
                                  .counter = &counter}),
            ThreadStart::Started);
  ASSERT_TRUE(raw_exchange(port, get_with_origin(kOrigin)).closed);
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named = named || name == "dorv-pair";
  }
  EXPECT_TRUE(named);
  counter = 2;
  EXPECT_TRUE(test::eventually([&] { return !RawLoopbackClient(port).connected(); }));
}

}  // namespace
}  // namespace dorv
