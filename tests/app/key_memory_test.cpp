// After a key has been connected, used and removed, no part of it is left anywhere in the
// process's writable memory: the heap arenas of every thread (freed blocks included), the stacks
// and the libraries' own data are read back through /proc/self/mem and searched for every run of
// nine characters of the key.
//
// The fake providers run in a child process: a server in this process would hold the keys it was
// sent. The keys are made at run time, and what the search looks for is kept masked, so the test's
// own memory holds no plain copy apart from the one handed to the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fake_providers.h"
#include "support/memory_scan.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

// The fake providers in a child process, which tells its client options through a pipe and ends
// when this process closes the other pipe (or dies).
class ChildFakeProviders {
 public:
  ChildFakeProviders() {
    int options_pipe[2], stop_pipe[2];
    if (pipe(options_pipe) != 0 || pipe(stop_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(options_pipe[0]);
      ::close(stop_pipe[1]);
      serve(options_pipe[1], stop_pipe[0]);
      _exit(0);
    }
    ::close(options_pipe[1]);
    ::close(stop_pipe[0]);
    stop_ = stop_pipe[1];
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(options_pipe[0], chunk, sizeof chunk)) > 0) text.append(chunk, got);
    ::close(options_pipe[0]);
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    for (const Json& mapping : (*parsed)["connectTo"]) options_.connect_to.push_back(mapping.get<std::string>());
    options_.ca_file = (*parsed)["caFile"].get<std::string>();
    ready_ = true;
  }
  ~ChildFakeProviders() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool ready() const { return ready_; }
  const HttpClientOptions& options() const { return options_; }

 private:
  static void serve(int options_out, int stop_in) {
    test::TestTls tls{test::FakeProviders::tls_names()};
    test::FakeProviders fakes{tls};
    fakes.set_answer(Provider::Groq, test::FakeRoute::Models,
                     test::FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    fakes.set_answer(Provider::Anthropic, test::FakeRoute::Models,
                     test::FakeAnswer::json(200, {{"data", {{{"id", "claude-3-5-haiku-latest"}}}}}));
    fakes.set_answer(
        Provider::Gemini, test::FakeRoute::Models,
        test::FakeAnswer::json(
            200, {{"models",
                   {{{"name", "models/gemini-2.0-flash"}, {"supportedGenerationMethods", {"generateContent"}}}}}}));
    const HttpClientOptions options = fakes.client_options();
    const std::string text = Json{{"connectTo", options.connect_to}, {"caFile", *options.ca_file}}.dump();
    (void)!::write(options_out, text.data(), text.size());
    ::close(options_out);
    char byte;
    while (::read(stop_in, &byte, 1) > 0) {
    }
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
  HttpClientOptions options_;
};

struct KeyCase {
  std::string_view lead;
  std::string_view model;
};

TEST(KeyMemory, NoRunOfARemovedKeyIsLeftInTheProcessMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed blocks in a quarantine of its own and maps terabytes of shadow";
#endif
  SKIP_WITHOUT_SESSION_BUS();
  // Forked before this process starts any thread of its own.
  ChildFakeProviders fakes;
  ASSERT_TRUE(fakes.ready());
  test::TempFolder folder{"dorv-key-memory"};
  auto options = testing::with_data_dir(folder.path() / "data");
  options.http = fakes.options();
  testing::HarnessApp harness(options);
  ASSERT_TRUE(harness.start());
  // Anthropic's models are paid: the router offers them only outside free-only routing.
  ASSERT_TRUE(harness.call("set_routing_policy", {{"policy", {{"mode", "balanced"}}}}).ok);

  // A bearer token, an x-api-key header and an x-goog-api-key header.
  const KeyCase cases[] = {
      {"gsk_", "llama-3.3-70b-versatile"}, {"sk-ant-api03-", "claude-3-5-haiku-latest"}, {"AIza", "gemini-2.0-flash"}};
  test::MaskedRuns runs;
  std::random_device seed;
  std::mt19937 random(seed());
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (const KeyCase& c : cases) {
    std::string key;
    key.reserve(64);  // one buffer from the start: growing it would leave copies behind
    key.append(c.lead);
    while (key.size() < 39) key.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    runs.add(key);
    Json args = Json::object();
    args["key"] = std::move(key);
    args["nickname"] = "";
    auto connected = harness.call("connect_key", std::move(args));
    ASSERT_TRUE(connected.ok) << c.lead << ": " << connected.value;
    ASSERT_EQ(connected.value.size(), 1u);
    const std::string id = connected.value[0]["id"];

    auto asked = harness.call(
        "ask",
        {{"taskId", "t"}, {"text", "hello"}, {"connectionId", id}, {"model", std::string(c.model)}, {"screen", false}});
    ASSERT_TRUE(asked.ok) << c.lead << ": " << asked.value;
    EXPECT_EQ(asked.value["text"], "OK") << c.lead;

    auto removed = harness.call("remove_connection", {{"id", id}});
    ASSERT_TRUE(removed.ok) << removed.value;
    EXPECT_EQ(removed.value, Json::array());
  }

  const std::vector<test::Finding> findings = test::search_memory(getpid(), runs);
  EXPECT_TRUE(findings.empty()) << "copies of a removed key:\n" << test::describe(findings);
}

}  // namespace
}  // namespace dorv
