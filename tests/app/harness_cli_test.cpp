// The command harness as its users run it: JSON lines in, JSON lines out.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include "support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/command_table.h"
#include "common/json.h"
#include "platform/credential_store.h"
#include "support/fake_providers.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

// One finished run. `exit_code` stays -1 if the process did not end by exiting, for example when a
// signal killed it.
struct HarnessRun {
  int exit_code = -1;
  std::vector<Json> lines;
};

class HarnessCli : public ::testing::Test {
 protected:
  // Runs the harness once as a separate process, with the input from a file and its output to
  // another, and returns when it has ended. Runs within one test share the data folder, so a later
  // run sees what an earlier one stored; the output file is overwritten each time.
  HarnessRun run(const std::vector<std::string>& input, const std::string& flags = "") {
    const auto in = folder_ / "in.jsonl";
    const auto out = folder_ / "out.jsonl";
    {
      // Closed at the end of the block, so all lines are in the file before the shell opens it.
      std::ofstream file(in);
      for (const std::string& line : input) file << line << "\n";
    }
    // `timeout` ends a hung harness after 120 seconds and then exits with 124, which fails the
    // tests' checks for zero. `flags` goes into the command line as it is, and the shell splits it
    // at spaces.
    const std::string command = std::string("timeout 120 ") + DORV_HARNESS_PATH + " --data-dir " +
                                (folder_ / "data").string() + " " + flags + " < " + in.string() + " > " + out.string();
    const int status = std::system(command.c_str());
    HarnessRun result;
    // `std::system` returns a wait status, not the exit code, so the code has to be taken out of
    // it.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(out);
    std::string line;
    while (std::getline(file, line)) {
      auto parsed = parse_json(line);
      // A line that is not JSON fails the test but does not stop the reading, so the remaining
      // lines are still there for the test to compare.
      EXPECT_TRUE(parsed.has_value()) << "not a JSON line: " << line;
      if (parsed) result.lines.push_back(*parsed);
    }
    return result;
  }

  test::TempFolder temp_{"dorv-app"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(HarnessCli, AScriptedSessionGivesTheExpectedLines) {
  // Covers a call with empty arguments, one with none, an input that is an event rather than a
  // call, an unknown command, an argument of the wrong type, and a line that is no JSON.
  HarnessRun run_result = run({
      R"({"id":1,"cmd":"stop_shortcut_available","args":{}})",
      R"({"id":2,"cmd":"stop_all"})",
      R"({"shortcut":"pressed"})",
      R"({"id":3,"cmd":"no_such_command","args":{}})",
      R"({"id":4,"cmd":"save_memory","args":{"notes":"x","enabled":"yes"}})",
      R"(this is not json)",
  });
  EXPECT_EQ(run_result.exit_code, 0);
  // Five answers and one event. `stop_all` and the pressed shortcut give a single `dorv-stopped`
  // between them. The unreadable line has no id to repeat, so its answer carries null.
  const std::vector<Json> expected = {
      Json{{"id", 1}, {"ok", true}},
      Json{{"id", 2}, {"ok", nullptr}},
      Json{{"event", "dorv-stopped"}, {"payload", nullptr}},
      Json{{"id", 3}, {"err", "Command no_such_command not found"}},
      Json{{"id", 4}, {"err", wrong_type_message("save_memory", "enabled", "a string", "a boolean")}},
      Json{{"id", nullptr}, {"err", "The harness expects {\"id\":N,\"cmd\":\"name\",\"args\":{...}}"}},
  };
  // Answers and events interleave as they happen; every expected line is there exactly once.
  auto sorted = [](std::vector<Json> lines) {
    // Sorting by the printed text makes the comparison independent of order while a doubled or
    // missing line still shows.
    std::ranges::sort(lines, {}, [](const Json& line) { return line.dump(); });
    return lines;
  };
  EXPECT_EQ(sorted(run_result.lines), sorted(expected));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "data" / "dorv.sqlite"));
}

TEST_F(HarnessCli, AHeldShortcutIsReported) {
  // The same command answers true in the session above; here the flag makes the shortcut count as
  // taken by someone else.
  HarnessRun run_result = run({R"({"id":1,"cmd":"stop_shortcut_available"})"}, "--shortcut-held");
  EXPECT_EQ(run_result.exit_code, 0);
  ASSERT_EQ(run_result.lines.size(), 1u);
  EXPECT_EQ(run_result.lines[0], (Json{{"id", 1}, {"ok", false}}));
}

TEST_F(HarnessCli, ExitAppEndsTheProcessWithCodeZero) {
  // Only the exit code is checked, which leaves open whether the call gets an answer line before
  // the process ends.
  HarnessRun run_result = run({R"({"id":1,"cmd":"exit_app"})"});
  EXPECT_EQ(run_result.exit_code, 0);
}

// A thousand random argument bodies to every command: each call is answered with a value or a
// message, and the process neither crashes nor hangs.
TEST_F(HarnessCli, RandomArgumentBodiesAreAllAnswered) {
  // The seed is fixed, so the same bodies come up in each run and a failure can be repeated.
  std::mt19937 random(20261215);
  // The argument names of all commands, each once. Random objects take their keys from here, so
  // nested values often carry names the program knows instead of ones it would ignore.
  const std::vector<std::string> keys = [] {
    std::set<std::string> all;
    for (const CommandEntry& entry : command_table()) {
      for (const ArgumentEntry& argument : entry.arguments) all.insert(std::string(argument.key));
    }
    return std::vector<std::string>(all.begin(), all.end());
  }();
  // The lambda receives itself as `self`, since it cannot use its own name while its type is still
  // being deduced. Below depth 2 only the six plain kinds are drawn, so arrays and objects stop at
  // depth 2 and the recursion ends.
  auto random_value = [&](auto& self, int depth) -> Json {
    switch (random() % (depth > 2 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return random() % 2 == 0;
      // The generator gives 0 to 4,294,967,295; taking off 2,147,483,648 spreads the values over
      // the whole signed 32-bit range, negatives included.
      case 2: return static_cast<std::int64_t>(random()) - (1ll << 31);
      case 3: return std::uniform_real_distribution<double>(-1e9, 1e9)(random);
      case 4: {
        std::string text;
        const std::size_t length = random() % 40;
        // Codes 32 to 126, the printable ASCII characters. Quotes and backslashes are among them,
        // so the escaping is tested too.
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(32 + random() % 95);
        return text;
      }
      // Random text has length zero only once in forty draws, so the empty string gets a case of
      // its own.
      case 5: return "";
      case 6: {
        Json array = Json::array();
        for (std::size_t i = random() % 4; i > 0; --i) array.push_back(self(self, depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        // Up to four keys; a key drawn twice overwrites its earlier value, so the object may end
        // up smaller.
        for (std::size_t i = random() % 5; i > 0; --i) object[keys[random() % keys.size()]] = self(self, depth + 1);
        return object;
      }
    }
  };
  std::vector<std::string> input;
  int id = 0;
  for (const CommandEntry& entry : command_table()) {
    if (entry.name == "exit_app") continue;  // it ends the process; sent once, last
    // They take no arguments and would hand a page to the session's browser each time (the
    // pairing after asking the real account service).
    if (entry.name == "app_open_update" || entry.name == "account_start") continue;
    for (int i = 0; i < 1000; ++i) {
      // About one body in ten is a random value of any kind, which may not be an object at all.
      // The others start empty and are filled below.
      Json args = random() % 10 == 0 ? random_value(random_value, 0) : Json::object();
      if (args.is_object()) {
        for (const ArgumentEntry& argument : entry.arguments) {
          // Each argument of the command is present three times in four, so missing ones are tried
          // along with those of a wrong type. It replaces a random value already under that name.
          if (random() % 4 != 0) args[std::string(argument.key)] = random_value(random_value, 1);
        }
      }
      // Ids count up from 1 across all commands, so the last value of `id` is also the number of
      // calls sent.
      input.push_back(to_json_text(Json{{"id", ++id}, {"cmd", entry.name}, {"args", args}}));
    }
  }
  // Every host leads to a closed loopback port: the release check and the account's calls fail at
  // once instead of asking the outside world.
  HarnessRun run_result = run(input, "--connect-to ::127.0.0.1:9");
  EXPECT_EQ(run_result.exit_code, 0);
  std::set<int> answered;
  for (const Json& line : run_result.lines) {
    if (line.contains("event")) continue;
    // Asks whether `ok` is there, not what it holds, because null is a valid result, as for
    // `stop_all`.
    ASSERT_TRUE(line.contains("ok") || (line.contains("err") && line["err"].is_string())) << line;
    // `insert` reports false for an id already in the set, which is how a second answer to the
    // same call is caught.
    EXPECT_TRUE(answered.insert(line["id"].get<int>()).second) << "answered twice: " << line;
  }
  // No id was counted twice, so an equal count means that no call was left without an answer.
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(id));
}

// The key commands against the fake providers, in one harness run per step (a run answers its
// calls concurrently, and these take the one-task gate in turn). The key lands in the session's
// real Secret Service.
TEST_F(HarnessCli, AKeyIsConnectedListedAndRemovedAgainstTheFakes) {
  test::TestTls tls{test::FakeProviders::tls_names()};
  test::FakeProviders fakes{tls};
  // Set before the first run, because connecting the key fetches the provider's model list, and
  // that list is expected in the slot below.
  fakes.set_answer(Provider::Groq, test::FakeRoute::Models,
                   test::FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
  const auto options = fakes.client_options();
  // The harness is a separate process, so it learns of the fakes only through flags: the
  // certificate authority to accept and, for each mapping, where to connect instead of the real
  // host.
  std::string flags = "--cacert " + *options.ca_file;
  for (const std::string& mapping : options.connect_to) flags += " --connect-to " + mapping;

  // The key as it should be stored. The call sends it with a leading space and a trailing newline,
  // as a careless paste would, and both must be gone.
  const std::string key = "gsk_harness_0123456789";
  HarnessRun connected =
      run({R"({"id":1,"cmd":"connect_key","args":{"key":" gsk_harness_0123456789\n","nickname":"Team"}})"}, flags);
  ASSERT_EQ(connected.exit_code, 0);
  ASSERT_EQ(connected.lines.size(), 1u);
  const Json& answer = connected.lines[0];
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_EQ(answer["ok"].size(), 1u);
  const Json& slot = answer["ok"][0];
  EXPECT_EQ(slot["provider"], "groq");
  EXPECT_EQ(slot["nickname"], "Team");
  // The mask keeps the first four and the last four characters with an ellipsis between them.
  EXPECT_EQ(slot["masked"], "gsk_\u20266789");
  EXPECT_EQ(slot["models"], Json::array({"llama-3.3-70b-versatile"}));
  // The id is made by the program, so it is taken from the answer; every later step names the
  // connection by it.
  const std::string id = slot["id"];

  // Opened by the test itself, outside the harness, so the key is proven to be in the Secret
  // Service and not only in the program's answer.
  auto store = make_secret_service_store();
  auto stored = read_connection_key(*store, id);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->view(), key);

  HarnessRun listed = run({R"({"id":2,"cmd":"list_connections"})"}, flags);
  ASSERT_EQ(listed.lines.size(), 1u);
  // A new process gives the same slot as the one that connected it, so the connection was kept on
  // disk.
  EXPECT_EQ(listed.lines[0], (Json{{"id", 2}, {"ok", answer["ok"]}}));

  // A Groq account of unknown billing counts as free, so free-only routing offers its model.
  HarnessRun previewed =
      run({R"({"id":4,"cmd":"routing_preview","args":{"text":"hello","vision":false,"project":false}})"}, flags);
  ASSERT_EQ(previewed.lines.size(), 1u);
  const Json candidate = {{"slotId", id}, {"provider", "groq"},
                          {"ordinal", 1}, {"model", "llama-3.3-70b-versatile"},
                          {"free", true}, {"reason", "User marked this API account as billing-disabled"}};
  EXPECT_EQ(previewed.lines[0], (Json{{"id", 4}, {"ok", Json::array({candidate})}}));

  // A question to the connection: the router announces the attempt, the fake answers "OK".
  HarnessRun asked = run({R"({"id":6,"cmd":"ask","args":{"taskId":"t1","text":"hello","connectionId":")" + id +
                          R"(","model":"llama-3.3-70b-versatile","screen":false}})"},
                         flags);
  // Here the order counts: the route event has to come before the answer, since it announces the
  // attempt.
  ASSERT_EQ(asked.lines.size(), 2u);
  EXPECT_EQ(asked.lines[0], (Json{{"event", "dorv-route"},
                                  {"payload",
                                   {{"taskId", "t1"},
                                    {"provider", "groq"},
                                    {"ordinal", 1},
                                    {"model", "llama-3.3-70b-versatile"},
                                    {"attempt", 1},
                                    {"reason", "Explicit model selection; spending mode applies"}}}}));
  ASSERT_TRUE(asked.lines[1].contains("ok")) << asked.lines[1].dump();
  EXPECT_EQ(asked.lines[1]["ok"]["kind"], "answer");
  EXPECT_EQ(asked.lines[1]["ok"]["text"], "OK");
  // One request for one question: the router neither repeated the call nor tried it twice under
  // the same attempt.
  EXPECT_EQ(fakes.requests(Provider::Groq, test::FakeRoute::Call).size(), 1u);

  // The provider now lists a second model; the re-check renews the list and keeps the connection.
  fakes.set_answer(
      Provider::Groq, test::FakeRoute::Models,
      test::FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}, {{"id", "qwen3-32b"}}}}}));
  HarnessRun rechecked = run({R"({"id":5,"cmd":"recheck_connection","args":{"id":")" + id + R"("}})"}, flags);
  ASSERT_EQ(rechecked.lines.size(), 1u);
  ASSERT_TRUE(rechecked.lines[0].contains("ok")) << rechecked.lines[0].dump();
  const Json& renewed = rechecked.lines[0]["ok"][0];
  // The id is unchanged, so the slot was updated in place and not replaced by a new connection.
  EXPECT_EQ(renewed["id"], id);
  EXPECT_EQ(renewed["status"], "ready");
  EXPECT_EQ(renewed["models"], Json::array({"llama-3.3-70b-versatile", "qwen3-32b"}));

  HarnessRun removed = run({R"({"id":3,"cmd":"remove_connection","args":{"id":")" + id + R"("}})"}, flags);
  ASSERT_EQ(removed.lines.size(), 1u);
  EXPECT_EQ(removed.lines[0], (Json{{"id", 3}, {"ok", Json::array()}}));
  // The list is empty by now, but that alone would not show that the secret went with the slot.
  // The store is asked again to prove it.
  auto gone = read_connection_key(*store, id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Key unavailable. Reconnect this account.");
}

}  // namespace
}  // namespace dorv
