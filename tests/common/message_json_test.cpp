/*
 * Checks parse_message_json, which turns the text of one message into JSON or returns a refusal
 * with a reason. The helpers build texts of a chosen depth, and the tests take the parser through
 * its outcomes: accepted, too deep, not JSON, or a member named twice. A refusal for depth or for
 * a repeat still carries the command found in the message, and the sentences made from refusals
 * are compared word for word.
 */
#include "common/message_json.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

// nested(2) gives [[]]. The brackets balance, so from one level up the text is valid JSON and its
// depth is the one ground for refusing it.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A message whose args member holds `levels` levels of arrays: the message object adds one more.
std::string message(std::size_t levels, const std::string& before = R"("id":7,"cmd":"ask",)",
                    const std::string& after = "") {
  // The commas come from the caller: a `before` that is not empty ends with one, and such an
  // `after` begins with one.
  return "{" + before + "\"args\":" + nested(levels) + after + "}";
}

TEST(MessageJson, ReadsMessagesUpToTheDepthLimit) {
  auto parsed = parse_message_json(R"( {"id":1,"cmd":"echo","args":{"list":[1,"x",null],"a":{"b":true}}} )");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (Json{{"id", 1}, {"cmd", "echo"}, {"args", {{"list", {1, "x", nullptr}}, {"a", {{"b", true}}}}}}));
  // Together with the object around them these arrays reach exactly kMaxMessageDepth levels, the
  // last depth accepted. The first case of the next test goes one level further.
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
  // Standing after the deep value, these members can be reported only if reading goes on past the
  // place where the limit was exceeded.
  const std::string member_after = R"(,"cmd":"set_routing_policy","id":"late")";
  // The command is empty and the id null when the top level has no usable one: a number as cmd
  // counts as no command, and a cmd inside args is not taken for the message's own.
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
  // An empty command selects the sentence about the whole message. The figure 128 is written out
  // here, so these texts must follow the number that the sentences show.
  EXPECT_EQ(too_deep_message("ask"),
            "The arguments of the command `ask` are nested too deeply: more than 128 levels of arrays and objects.");
  EXPECT_EQ(too_deep_message(""), "The message is nested too deeply: more than 128 levels of arrays and objects.");
}

TEST(MessageJson, TextThatIsNotJsonIsRefusedAsSuch) {
  // The third text loses one opening bracket, leaving 999 opened and 1000 closed. It is too deep
  // as well as malformed, and NotJson must win.
  for (const std::string& text :
       {std::string("not json"), std::string("{\"cmd\":\"ask\"} trailing"),
        "{\"cmd\":\"ask\",\"args\":" + nested(1000).substr(1) + "}", std::string("{\"cmd\":\"a\xFF\"}"),
        std::string(R"({"cmd":"\ud800"})"), std::string("")}) {
    auto parsed = parse_message_json(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 40);
    EXPECT_EQ(parsed.error().reason, MessageRefusal::Reason::NotJson) << text.substr(0, 40);
  }
}

// A member given twice would otherwise be read as whichever copy the reader keeps: a checked
// value could be swapped for an unchecked one behind the check's back.
TEST(MessageJson, AMemberNamedTwiceInOneObjectIsRefusedNamingIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string command;
    std::string member;
  };
  // When cmd itself is the repeated member, the refusal carries its later copy, here echo.
  const Case cases[] = {
      {"in the arguments", R"({"id":3,"cmd":"export_bot","args":{"config":{"post":"a","post":"b"}}})", "export_bot",
       "post"},
      {"at the top", R"({"cmd":"ask","args":{},"cmd":"echo"})", "echo", "cmd"},
      {"in an object inside an array", R"({"cmd":"x","args":{"list":[{"a":1},{"b":1,"b":2}]}})", "x", "b"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_message_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().reason, MessageRefusal::Reason::Repeated) << c.name;
    EXPECT_EQ(parsed.error().command, c.command) << c.name;
    EXPECT_EQ(parsed.error().member, c.member) << c.name;
  }
  EXPECT_EQ(refusal_message(parse_message_json(cases[0].text).error()),
            "The arguments of the command `export_bot` name the member `post` twice in one object.");
  // The same name in two different objects, or at two levels, is no repeat.
  EXPECT_TRUE(parse_message_json(R"({"cmd":"x","args":{"a":{"a":1},"b":[{"a":1},{"a":2}]}})").has_value());
}

}  // namespace
}  // namespace dorv
