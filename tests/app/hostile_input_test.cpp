// Hostile input at the command boundary, through the command harness as a page or a script would
// send it: for every command of the table, missing, null and wrongly typed arguments, unknown
// members, 1 MB strings, bytes that are not UTF-8, lone surrogates and nesting a hundred thousand
// and a million levels deep. Every line is answered once, with its id or as a refused line; the
// process neither crashes nor hangs, and no answer shows the program's insides.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "common/json.h"
#include "common/message_json.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefusedLine = "The harness expects {\"id\":N,\"cmd\":\"name\",\"args\":{...}}";

// Texts that belong to the program's insides, in any answer: library exception names, source
// files, SQL and SQLite's own words.
const std::vector<std::string> kInternalTexts = {
    "json.exception",
    "parse_error",
    "type_error",
    "out_of_range",
    "nlohmann",
    "std::",
    "what()",
    "basic_string",
    "terminate",
    ".cpp",
    ".hpp",
    "SELECT ",
    "INSERT ",
    "UPDATE ",
    "DELETE ",
    "CREATE TABLE",
    "sqlite",
    "SQLITE",
    "no such table",
    "database is locked",
    "constraint failed",
    "syntax error",
    "bad_alloc",
    "Segmentation",
};
// Paths, in a refusal (a command may answer a folder it found as its value).
const std::vector<std::string> kPaths = {"/usr/", "/tmp/", "/root", "/home/", "/proc/", "/etc/", "/var/"};

// A value of the kind the argument takes, as harmless as it can be.
Json plain_value(ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::OptionalString: return "";
    case ArgKind::Bool:
    case ArgKind::OptionalBool: return false;
    case ArgKind::OptionalNumber: return 0;
    case ArgKind::Value:
    case ArgKind::Record:
    case ArgKind::OptionalRecord: return Json::object();
  }
  return nullptr;
}

// Values of every JSON type but the one the argument takes.
std::vector<Json> wrong_values(ArgKind kind) {
  const std::vector<Json> all = {Json(7), Json(-1.5), Json(true), Json("text"), Json::array({1, 2}), Json{{"a", 1}}};
  std::vector<Json> wrong;
  for (const Json& value : all) {
    const bool right = ((kind == ArgKind::String || kind == ArgKind::OptionalString) && value.is_string()) ||
                       ((kind == ArgKind::Bool || kind == ArgKind::OptionalBool) && value.is_boolean()) ||
                       (kind == ArgKind::OptionalNumber && value.is_number());
    if (!right) wrong.push_back(value);
  }
  return wrong;
}

bool is_string_kind(ArgKind kind) { return kind == ArgKind::String || kind == ArgKind::OptionalString; }

// The commands that act on the desktop whatever they are sent, or end the process: they get only
// the lines that must be refused before any command runs. account_start takes no arguments and
// would ask the real account service and open the browser each time.
bool acts_whatever_it_is_sent(std::string_view command) {
  return command == "exit_app" || command == "app_open_update" || command == "account_start";
}

struct Line {
  std::string text;
  std::string command;
  enum class Expect { Answer, TooDeep, Refused } expect = Expect::Answer;
};

class HostileInput : public ::testing::Test {
 protected:
  void add(const CommandEntry& entry, const Json& args) {
    if (acts_whatever_it_is_sent(entry.name)) return;
    lines_.push_back(
        {to_json_text(Json{{"id", next_id()}, {"cmd", entry.name}, {"args", args}}), std::string(entry.name)});
  }
  // A line whose args member is `args_text` as written, JSON or not.
  void add_raw(const CommandEntry& entry, const std::string& args_text, Line::Expect expect) {
    lines_.push_back({"{\"id\":" + std::to_string(next_id()) + ",\"cmd\":\"" + std::string(entry.name) +
                          "\",\"args\":" + args_text + "}",
                      std::string(entry.name), expect});
  }
  int next_id() { return static_cast<int>(lines_.size()) + 1; }

  Json plain_args(const CommandEntry& entry) {
    Json args = Json::object();
    for (const ArgumentEntry& argument : entry.arguments) args[std::string(argument.key)] = plain_value(argument.kind);
    return args;
  }

  // The first key of the command, or an unknown one for a command without arguments.
  static std::string some_key(const CommandEntry& entry) {
    return entry.arguments.empty() ? "unexpected" : std::string(entry.arguments.front().key);
  }

  // `args_text` with `value_text` as the member `key`, the other members plain.
  std::string args_with(const CommandEntry& entry, const std::string& key, const std::string& value_text) {
    Json args = plain_args(entry);
    args.erase(key);
    std::string text = to_json_text(args);
    text.pop_back();  // the closing brace
    if (text.size() > 1) text += ",";
    return text + "\"" + key + "\":" + value_text + "}";
  }

  // Feeds every line to one harness process and answers the file of what it wrote.
  fs::path run_lines() {
    const fs::path in = temp_ / "in.jsonl";
    const fs::path out = temp_ / "out.jsonl";
    {
      std::ofstream file(in, std::ios::binary);
      for (const Line& line : lines_) file << line.text << "\n";
    }
    const fs::path home = temp_ / "home";
    fs::create_directories(home);
    // A home and configuration of its own: some commands write the autostart entry or projects.
    const std::string command = "env HOME=" + home.string() + " XDG_CONFIG_HOME=" + (home / "config").string() +
                                " timeout 300 " + DORV_HARNESS_PATH + " --data-dir " + (temp_ / "data").string() +
                                " --connect-to ::127.0.0.1:9 < " + in.string() + " > " + out.string();
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << "the harness did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "124 means it hung";
    return out;
  }

  test::TempFolder temp_{"dorv-hostile"};
  std::vector<Line> lines_;
};

TEST_F(HostileInput, EveryCommandAnswersEveryLineWithoutCrashingHangingOrShowingItsInsides) {
  const std::string megabyte(1 << 20, 'x');
  std::string deep_arrays, deep_objects;
  deep_arrays.reserve(2'000'000);
  deep_arrays.append(1'000'000, '[').append(1'000'000, ']');
  for (int i = 0; i < 100'000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1";
  deep_objects.append(100'000, '}');

  for (const CommandEntry& entry : command_table()) {
    // Arguments missing, the argument body not an object, and every argument null or of a wrong type.
    add(entry, Json::object());
    for (const Json& body : {Json(nullptr), Json::array({1}), Json("args"), Json(3)}) add(entry, body);
    for (const ArgumentEntry& argument : entry.arguments) {
      Json args = plain_args(entry);
      args[std::string(argument.key)] = nullptr;
      add(entry, args);
      for (const Json& wrong : wrong_values(argument.kind)) {
        args[std::string(argument.key)] = wrong;
        add(entry, args);
      }
    }
    // Members no command names.
    Json extra = plain_args(entry);
    extra["unexpected"] = Json::array({1, "two", nullptr});
    extra["__proto__"] = Json{{"polluted", true}};
    extra[""] = "";
    add(entry, extra);
    // A megabyte in every string argument (or in an unknown member).
    bool any_string = false;
    for (const ArgumentEntry& argument : entry.arguments) {
      if (!is_string_kind(argument.kind)) continue;
      any_string = true;
      Json args = plain_args(entry);
      args[std::string(argument.key)] = megabyte;
      add(entry, args);
    }
    if (!any_string) add(entry, Json{{"unexpected", megabyte}});

    // Text that is not JSON: bytes that are not UTF-8, and lone surrogates.
    const std::string key = some_key(entry);
    for (const char* bad : {"\"\xFF\xFE\"", "\"a\xC3\x28z\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\""}) {
      add_raw(entry, args_with(entry, key, bad), Line::Expect::Refused);
    }
    for (const char* lone : {"\"\\ud800\"", "\"x\\udfffy\"", "\"\\ud800\\u0041\""}) {
      add_raw(entry, args_with(entry, key, lone), Line::Expect::Refused);
    }
    // Nesting a hundred thousand and a million levels deep.
    add_raw(entry, args_with(entry, key, deep_objects), Line::Expect::TooDeep);
    add_raw(entry, args_with(entry, key, deep_arrays), Line::Expect::TooDeep);
  }

  const fs::path out = run_lines();
  std::map<int, Json> answers;
  std::size_t refused = 0;
  std::ifstream file(out, std::ios::binary);
  std::string text;
  while (std::getline(file, text)) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed && parsed->is_object()) << "not one JSON object: " << text.substr(0, 200);
    const Json& line = *parsed;
    if (line.contains("event")) continue;
    for (const std::string& inside : kInternalTexts) {
      EXPECT_EQ(text.find(inside), std::string::npos) << inside << " in " << text.substr(0, 300);
    }
    if (line.contains("err") && line["err"].is_string()) {
      const std::string& message = line["err"].get_ref<const std::string&>();
      for (const std::string& path : kPaths) {
        EXPECT_EQ(message.find(path), std::string::npos) << path << " in " << message.substr(0, 300);
      }
    }
    ASSERT_TRUE(line.contains("id")) << text.substr(0, 200);
    if (line["id"].is_null()) {
      EXPECT_EQ(line["err"], kRefusedLine);
      ++refused;
      continue;
    }
    ASSERT_TRUE(line["id"].is_number_integer()) << text.substr(0, 200);
    ASSERT_TRUE(line.contains("ok") || (line.contains("err") && line["err"].is_string())) << text.substr(0, 200);
    EXPECT_TRUE(answers.emplace(line["id"].get<int>(), line).second) << "answered twice: " << text.substr(0, 200);
  }

  std::size_t expected_refusals = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    const int id = static_cast<int>(i) + 1;
    const auto found = answers.find(id);
    if (line.expect == Line::Expect::Refused) {
      ++expected_refusals;
      EXPECT_EQ(found, answers.end()) << line.command << " #" << id << " should have been refused as a line";
      continue;
    }
    if (found == answers.end()) {
      ADD_FAILURE() << line.command << " #" << id << " was not answered: " << line.text.substr(0, 200);
      continue;
    }
    if (line.expect == Line::Expect::TooDeep) {
      EXPECT_EQ(found->second["err"], too_deep_message(line.command)) << line.command;
    }
  }
  EXPECT_EQ(refused, expected_refusals) << "every line that is not JSON gets one refusal";
}

// An 8 MB command name, half of it control characters that JSON writes as six bytes each: the
// refusals that name the command (not found, and nested too deeply) quote a short prefix of it,
// where they used to echo the whole name, and more.
TEST_F(HostileInput, AnEightMegabyteCommandNameGetsAShortRefusal) {
  const std::string name = std::string(4 << 20, '\x1B') + std::string(4 << 20, 'n');
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  lines_.push_back({to_json_text(Json{{"id", 1}, {"cmd", name}, {"args", Json::object()}}), name});
  lines_.push_back({"{\"id\":2,\"cmd\":" + to_json_text(Json(name)) + ",\"args\":" + deep + "}", name});

  std::ifstream file(run_lines(), std::ios::binary);
  std::map<int, std::string> refusals;
  std::string text;
  while (std::getline(file, text)) {
    EXPECT_LT(text.size(), 400u) << text.substr(0, 200);
    auto line = parse_json(text);
    ASSERT_TRUE(line && line->is_object()) << text.substr(0, 200);
    if (line->contains("err") && (*line)["id"].is_number_integer()) refusals[(*line)["id"].get<int>()] = (*line)["err"];
  }
  const std::string prefix = "\\u001B\\u001B\\u001B\\u001B\\u001B\\u001B\\u001B\\u001B\\u001B\\u001B\u2026";
  EXPECT_EQ(refusals[1], "Command " + prefix + " not found");
  EXPECT_EQ(refusals[2], too_deep_message(name));
  EXPECT_NE(refusals[2].find("`" + prefix + "`"), std::string::npos) << refusals[2];
}

}  // namespace
}  // namespace dorv
