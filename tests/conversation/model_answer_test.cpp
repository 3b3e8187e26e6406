/*
 * Checks how a raw model reply becomes either an answer object or a message for the user. Each
 * table reply goes through `outcome`, which folds both results into one text, so a single
 * comparison covers prose, fenced code, objects inside prose, replies quoted as strings and
 * unusable input. The accepted length is tested apart, from both sides of the limit.
 */
#include "conversation/model_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/compact_json_writer.h"

namespace dorv {
namespace {

constexpr const char* kEmpty = "The model returned an empty or oversized response. No action ran.";
constexpr const char* kIncomplete =
    "Incomplete model response; no action ran. Try a model that supports structured output.";
constexpr const char* kUnsupported = "The model returned an unsupported response format. No action ran.";
constexpr const char* kInvalid =
    "The model returned incomplete or invalid action JSON. No tool ran. Try again with a model that supports "
    "structured responses; a paid model is not automatically required.";
constexpr const char* kWrapped = "The model repeatedly wrapped its response. No action ran; choose another model.";

// The reply wrapped `levels` times in JSON strings.
std::string wrapped_in_strings(std::string text, int levels) {
  // Each dump quotes and escapes the whole text once more, so {"answer":"x"} becomes
  // "{\"answer\":\"x\"}" after one level; zero levels return the text unchanged.
  for (int i = 0; i < levels; ++i) text = Json(text).dump();
  return text;
}

struct AnswerCase {
  const char* name;
  std::string reply;
  std::string expected;  // the object written compactly, or the message
};

std::string outcome(std::string_view reply) {
  auto answer = parse_model_answer(reply);
  if (!answer) return answer.error();
  // Writing the object back, instead of looking members up, keeps their order and any repeats
  // visible in the result.
  std::string out;
  CompactJsonWriter writer(out);
  writer.value(*answer);
  return out;
}

TEST(ParseModelAnswer, FindsTheObjectOrGivesTheMessage) {
  // The prose fallback is narrow: a cut-off object or array, or text with a quoted "answer" or
  // "choices" in it, is refused as broken JSON instead of being shown as an answer. Three string
  // levels are opened and a fourth is refused. For the nested answer, the outer `answer` takes the
  // inner text with its spaces, the outer status stays and the inner choices are dropped; an inner
  // answer of 5 is not a string, so the outer text stays as it was.
  const AnswerCase cases[] = {
      {"prose becomes an answer", "  \xEF\xBB\xBF\xEF\xBB\xBF\n\n Hello there.\t\n", R"({"answer":"Hello there."})"},
      {"plain object", R"({"status":"answer","answer":"hi"})", R"({"status":"answer","answer":"hi"})"},
      {"fenced with a language tag", "```json\n{\"answer\":\"hi\"}\n```", R"({"answer":"hi"})"},
      {"two closing fences", "```json\n{\"answer\":\"hi\"}\n``````", R"({"answer":"hi"})"},
      {"two closing fences on their own lines", "```json\n{\"answer\":\"hi\"}\n```\n```", R"({"answer":"hi"})"},
      {"fence without a line feed", "```json {\"answer\":\"hi\"}", kIncomplete},
      {"empty fence", "```\n```", R"({"answer":""})"},
      {"prose then an object", "Sure, here it is: {\"answer\":\"x\",\"choices\":[]} Enjoy!",
       R"({"answer":"x","choices":[]})"},
      {"braces around text that is not JSON", "Here is {not json} for you", kWrapped},
      {"object cut off", "{\"answer\": \"the model stopped", kInvalid},
      {"array cut off", "[\"answer\"", kInvalid},
      {"prose naming a member", "I put it in \"answer\" for you", kInvalid},
      {"prose naming choices", "see \"choices\" below", kInvalid},
      {"braces the wrong way round", "}{ is not an object", R"({"answer":"}{ is not an object"})"},
      {"array", "[1,2]", kUnsupported},
      {"number", "42", kUnsupported},
      {"true", "true", kUnsupported},
      {"null", "null", kUnsupported},
      {"a string holding an object", wrapped_in_strings(R"({"answer":"x"})", 1), R"({"answer":"x"})"},
      {"three levels of strings", wrapped_in_strings(R"({"answer":"x"})", 3), R"({"answer":"x"})"},
      {"four levels of strings", wrapped_in_strings(R"({"answer":"x"})", 4), kWrapped},
      {"a string holding prose", "\"  just words  \"", R"({"answer":"just words"})"},
      {"a string holding nothing", "\"  \"", kEmpty},
      {"nested answer",
       R"({"status":"question","answer":" {\"answer\":\" inner \",\"choices\":[{\"tool\":\"image\"}]} "})",
       R"({"status":"question","answer":" inner "})"},
      {"nested answer that is not a string", R"({"answer":"{\"answer\":5}","next":null})",
       R"({"answer":"{\"answer\":5}","next":null})"},
      {"answer that is not JSON", R"({"answer":"{hello}"})", R"({"answer":"{hello}"})"},
      {"repeated members stay", R"({"answer":"a","answer":"b"})", R"({"answer":"a","answer":"b"})"},
      {"empty", "", kEmpty},
      {"only white space and marks", " \xEF\xBB\xBF \n", kEmpty},
      {"oversized", std::string(100'001, 'a'), kEmpty},
      {"oversized after trimming", "  " + std::string(100'001, 'a') + "  ", kEmpty},
  };
  for (const AnswerCase& c : cases) EXPECT_EQ(outcome(c.reply), c.expected) << c.name;
}

TEST(ParseModelAnswer, ReadsTheLongestReplyItAccepts) {
  const std::string prose(100'000, 'a');
  // The two line feeds make this reply 100,002 bytes long, so accepting it shows that the limit
  // applies to what is left after trimming.
  auto answer = parse_model_answer("\n" + prose + "\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("answer"), prose);
}

}  // namespace
}  // namespace dorv
