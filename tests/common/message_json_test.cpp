#include "common/message_json.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A message whose args member holds `levels` levels of arrays: the message object adds one more.
std::string message(std::size_t levels, const std::string& before = R"("id":7,"cmd":"ask",)",
                    const std::string& after = "") {
  return "{" + before + "\"args\":" + nested(levels) + after + "}";
}

TEST(MessageJson, ReadsMessagesUpToTheDepthLimit) {
  auto parsed = parse_message_json(R"( {"id":1,"cmd":"echo","args":{"list":[1,"x",null],"a":{"b":true}}} )");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (Json{{"id", 1}, {"cmd", "echo"}, {"args", {{"list", {1, "x", nullptr}}, {"a", {{"b", true}}}}}}));
  auto deepest = parse_message_json(message(kMaxMessageDepth - 1));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ((*deepest)["cmd"], "ask");
}

TEST(MessageJson, DeeperMessagesAreRefusedNamingTheirCommandAndId) {
  struct Case {
    const char* name;
    std::string text;
    std::string command;
    Json id;
  };
  const std::string member_after = R"(,"cmd":"set_routing_policy","id":"late")";
  const Case cases[] = {
      {"one level too deep", message(kMaxMessageDepth), "ask", 7},
      {"a million levels", message(1'000'000), "ask", 7},
      {"command and id after the deep value", message(100'000, "", member_after), "set_routing_policy", "late"},
      {"a command that is not text", message(1000, R"("cmd":5,"id":null,)"), "", nullptr},
      {"a command inside the arguments only", "{\"args\":{\"cmd\":\"ask\",\"x\":" + nested(1000) + "}}", "", nullptr},
      {"not an object", nested(1000), "", nullptr},
  };
  for (const Case& c : cases) {
    auto parsed = parse_message_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().reason, MessageRefusal::Reason::TooDeep) << c.name;
    EXPECT_EQ(parsed.error().command, c.command) << c.name;
    EXPECT_EQ(parsed.error().id, c.id) << c.name;
  }
  EXPECT_EQ(too_deep_message("ask"),
            "The arguments of the command `ask` are nested too deeply: more than 128 levels of arrays and objects.");
  EXPECT_EQ(too_deep_message(""), "The message is nested too deeply: more than 128 levels of arrays and objects.");
}

TEST(MessageJson, TextThatIsNotJsonIsRefusedAsSuch) {
  for (const std::string& text : {std::string("not json"), std::string("{\"cmd\":\"ask\"} trailing"),
                                  "{\"cmd\":\"ask\",\"args\":" + nested(1000).substr(1) + "}",
                                  std::string("{\"cmd\":\"a\xFF\"}"), std::string(R"({"cmd":"\ud800"})"),
                                  std::string("")}) {
    auto parsed = parse_message_json(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 40);
    EXPECT_EQ(parsed.error().reason, MessageRefusal::Reason::NotJson) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace dorv
