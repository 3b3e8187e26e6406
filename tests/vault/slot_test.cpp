/*
 * Checks the JSON form of a connection record in both directions. A fully filled Slot is written,
 * compared with the exact expected text and read back, while small hand-made texts probe what
 * parse_slot accepts. The helpers build those texts by splicing into one minimal record, so each
 * case differs from an accepted text in a single respect.
 */
#include "vault/slot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dorv {
namespace {

// Every field gets a value other than its default, so a field lost in either direction breaks the
// round trip. The nickname needs several kinds of escape, and retry_at and ordinal are the largest
// 64-bit and 32-bit unsigned values.
Slot full_slot() {
  Slot slot;
  slot.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  slot.provider = Provider::OpenRouter;
  slot.nickname = "Work \"main\"\\\x01\n";
  slot.masked = "sk-o\u2026a1b2";
  slot.models = {"openai/gpt-4o", "meta-llama/llama-3:free"};
  slot.cost_mode = "paid";
  slot.quota_group = "team";
  slot.catalog_at = 1765800000123;
  slot.credit_balance = -0.004;
  slot.vision_models = {"openai/gpt-4o"};
  slot.free_models = {"meta-llama/llama-3:free"};
  slot.credit_label = "$0.00 of credit left";
  slot.credit_known = true;
  slot.status = "cooldown";
  slot.retry_at = 18446744073709551615ull;
  slot.ordinal = 4294967295u;
  return slot;
}

TEST(SlotJson, FullRecordIsWrittenInKeyOrderCompactly) {
  auto text = slot_json_text(full_slot());
  ASSERT_TRUE(text) << text.error();
  // Quote, backslash and control characters are escaped, but the ellipsis stays as raw UTF-8. The
  // retryAt value must be handled as an integer: a double would round 2^64-1 up to 2^64.
  EXPECT_EQ(*text,
            "{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"provider\":\"openrouter\","
            "\"nickname\":\"Work \\\"main\\\"\\\\\\u0001\\n\",\"masked\":\"sk-o\u2026a1b2\","
            "\"models\":[\"openai/gpt-4o\",\"meta-llama/llama-3:free\"],\"costMode\":\"paid\","
            "\"quotaGroup\":\"team\",\"catalogAt\":1765800000123,\"creditBalance\":-0.004,"
            "\"visionModels\":[\"openai/gpt-4o\"],\"freeModels\":[\"meta-llama/llama-3:free\"],"
            "\"creditLabel\":\"$0.00 of credit left\",\"creditKnown\":true,\"status\":\"cooldown\","
            "\"retryAt\":18446744073709551615,\"ordinal\":4294967295}");
  auto back = parse_slot(*text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, full_slot());
}

TEST(SlotJson, NonFiniteBalanceIsWrittenAsNullAndReadsAsNone) {
  // JSON has no way to write infinity or NaN, so null stands in and the balance is lost on
  // reading.
  for (double balance : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    Slot slot = full_slot();
    slot.credit_balance = balance;
    auto text = slot_json_text(slot);
    ASSERT_TRUE(text);
    // The comma after null shows that the value ends there and that another key follows.
    EXPECT_NE(text->find("\"creditBalance\":null,"), std::string::npos);
    auto back = parse_slot(*text);
    ASSERT_TRUE(back) << back.error().detail;
    EXPECT_FALSE(back->credit_balance.has_value());
  }
}

TEST(SlotJson, TextThatIsNotUtf8CannotBeWritten) {
  Slot slot = full_slot();
  // The byte 0xFF cannot occur anywhere in valid UTF-8.
  slot.nickname = "\xff";
  EXPECT_FALSE(slot_json_text(slot));
}

// Only the required keys, with the stated prefix/suffix spliced in around them.
std::string minimal(const std::string& before = "", const std::string& after = "") {
  // The caller supplies the commas: text for before must end with one and text for after must
  // begin with one, as in "x":1, placed in front of the id.
  return "{" + before +
         "\"id\":\"a\",\"provider\":\"groq\",\"nickname\":\"\",\"masked\":\"\u2026\",\"models\":[],"
         "\"creditLabel\":\"\",\"creditKnown\":false,\"status\":\"ready\",\"ordinal\":1" +
         after + "}";
}

TEST(SlotJson, AbsentOptionalFieldsTakeTheirDefaults) {
  // Surrounds the object with all four whitespace characters that JSON allows.
  auto slot = parse_slot(" \t\r\n" + minimal() + "\n ");
  ASSERT_TRUE(slot) << slot.error().detail;
  EXPECT_EQ(slot->provider, Provider::Groq);
  EXPECT_EQ(slot->cost_mode, "");
  EXPECT_EQ(slot->quota_group, "");
  EXPECT_EQ(slot->catalog_at, 0u);
  EXPECT_FALSE(slot->credit_balance.has_value());
  EXPECT_TRUE(slot->vision_models.empty());
  EXPECT_TRUE(slot->free_models.empty());
  EXPECT_FALSE(slot->retry_at.has_value());
}

std::string with_ordinal(const std::string& value) {
  std::string text = minimal();
  // The 11 characters replaced are the key, the colon and the single digit 1. The new value goes
  // in unquoted, so it can be any JSON token.
  return text.replace(text.find("\"ordinal\":1"), 11, "\"ordinal\":" + value);
}

TEST(SlotJson, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Null is accepted for creditBalance and retryAt but not for costMode, which may only be left
  // out. A repeated known key is refused even with an equal value, whereas unknown keys are
  // skipped, repeated or not. The replacement lengths count the exact characters removed: 17 for
  // the status pair with its leading comma, 14 for the nickname pair with its trailing one.
  const Case cases[] = {
      {"extra key skipped", minimal("\"extra\":{\"x\":[1,2]},"), true},
      {"keys in another order",
       R"({"ordinal":9,"status":"ready","creditKnown":false,"creditLabel":"","models":[],"masked":"",)"
       R"("nickname":"","provider":"groq","id":"a"})",
       true},
      {"null balance and retry", minimal("\"creditBalance\":null,\"retryAt\":null,"), true},
      {"integer balance", minimal("\"creditBalance\":12,"), true},
      {"ordinal at 2^32-1", with_ordinal("4294967295"), true},
      {"ordinal at 2^32", with_ordinal("4294967296"), false},
      {"negative ordinal", with_ordinal("-1"), false},
      {"fractional ordinal", with_ordinal("1.0"), false},
      {"catalogAt beyond 64 bits", minimal("\"catalogAt\":18446744073709551616,"), false},
      {"negative retryAt", minimal("\"retryAt\":-5,"), false},
      {"duplicate key", minimal("\"status\":\"ready\","), false},
      {"duplicate unknown key is skipped", minimal("\"x\":1,\"x\":2,"), true},
      {"capitalised provider", minimal().replace(minimal().find("groq"), 4, "Gemini"), false},
      {"unknown provider", minimal().replace(minimal().find("groq"), 4, "mistral"), false},
      {"missing status", minimal().replace(minimal().find(",\"status\":\"ready\""), 17, ""), false},
      {"missing nickname", minimal().replace(minimal().find("\"nickname\":\"\","), 14, ""), false},
      {"null costMode", minimal("\"costMode\":null,"), false},
      {"model list holds a number", minimal("\"visionModels\":[\"a\",1],"), false},
      {"creditKnown as text", minimal().replace(minimal().find("false"), 5, "\"false\""), false},
      {"trailing text", minimal() + "x", false},
      {"two objects", minimal() + minimal(), false},
      {"array, not object", "[" + minimal() + "]", false},
  };
  for (const auto& c : cases) {
    auto slot = parse_slot(c.text);
    // A non-fatal check, so one wrong row does not hide the results of those after it.
    EXPECT_EQ(slot.has_value(), c.accepted) << c.name << ": " << c.text;
  }
}

}  // namespace
}  // namespace dorv
