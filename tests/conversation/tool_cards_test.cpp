/*
 * Checks how tool cards are read from a model answer, arranged into a workflow and written back.
 * parse_tool_card accepts or refuses a single card; parse_choices builds on it, limits the choices
 * and decides which card becomes the next step and which follows it, partly from words in the
 * card's texts. The word tests and is_question_status are then tried on their own, and the last
 * test closes the circle by reading a written card back. Most inputs come from the small builders
 * at the top, which start from a valid card and change one thing.
 */
#include "conversation/tool_cards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/compact_json_writer.h"
#include "common/strict_json.h"
#include "support/repeated_text.h"

namespace dorv {
namespace {

// Parses text whose exact form matters. Repeated members survive this parser, which the refusals
// of a repeated title and a repeated draft key depend on. Bad text fails the test but does not
// stop it, and a null value is returned.
Json json(std::string_view text) {
  auto value = parse_json_strict(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// A card object with every required member, and `changes` applied on top of it.
Json card(std::string_view tool, const Json& changes = Json::object()) {
  Json value = {{"tool", tool}, {"title", "Title"}, {"benefit", "Fast"}, {"tradeoff", "Rough"}, {"prompt", "Do it"}};
  // Assigning by key replaces a member of the same name or adds a new one, so this helper cannot
  // produce a repeated member; those cases use json() instead.
  for (auto member = changes.begin(); member != changes.end(); ++member) value[member.key()] = member.value();
  return value;
}

Json without(std::string_view tool, std::string name) {
  // Leaves the member out altogether, which is a different input from the null that `changes` can
  // put in its place.
  Json value = card(tool);
  value.erase(name);
  return value;
}

using test::repeated;

TEST(ParseToolCard, AcceptsOnlyCardsThatKeepTheRules) {
  struct CardCase {
    const char* name;
    Json value;
    bool accepted;
  };
  // A card is an object, or an array of five to seven items in the order tool, title, benefit,
  // tradeoff, prompt, script, draft. Script and draft may be left out, but a null in their place
  // is refused. The limit on titles counts characters: 400 letters of two bytes each, 800 bytes in
  // all, still pass. Blank covers Unicode spaces such as the ideographic one. An unknown member
  // like `reason` is ignored on the card, whereas an unknown key inside the draft refuses the
  // whole card.
  const CardCase cases[] = {
      {"complete object", card("desktop", {{"script", ""}, {"draft", {{"post", "p"}}}, {"reason", 1}}), true},
      {"every tool name", card("oauth"), true},
      {"tool in capitals", card("Desktop"), false},
      {"unknown tool", card("browse"), false},
      {"tool not a string", card("desktop", {{"tool", 3}}), false},
      {"blank title", card("image", {{"title", " \t\n"}}), false},
      {"null title", card("image", {{"title", nullptr}}), false},
      {"missing title", without("image", "title"), false},
      {"title of 401 characters", card("image", {{"title", std::string(401, 't')}}), false},
      {"title of 400 two-byte characters", card("image", {{"title", repeated("\xC3\xA9", 400)}}), true},
      {"benefit of 400 characters", card("image", {{"benefit", std::string(400, 'b')}}), true},
      {"blank benefit", card("image", {{"benefit", ""}}), false},
      {"blank tradeoff", card("image", {{"tradeoff", "\xE3\x80\x80"}}), false},  // ideographic space
      {"missing prompt", without("image", "prompt"), false},
      {"blank prompt", card("image", {{"prompt", "   "}}), false},
      {"prompt of 8,000 bytes", card("image", {{"prompt", std::string(8'000, 'p')}}), true},
      {"prompt of 8,001 bytes", card("image", {{"prompt", std::string(8'001, 'p')}}), false},
      {"null script", card("powershell", {{"script", nullptr}}), false},
      {"script of 10,000 bytes", card("powershell", {{"script", std::string(10'000, 's')}}), true},
      {"script of 10,001 bytes", card("powershell", {{"script", std::string(10'001, 's')}}), false},
      {"null draft", card("bot", {{"draft", nullptr}}), false},
      {"draft key outside the list", card("bot", {{"draft", {{"token", "x"}}}}), false},
      {"draft value not a string", card("bot", {{"draft", {{"name", 1}}}}), false},
      {"draft of every key",
       card("bot", {{"draft",
                     {{"name", ""},
                      {"post", ""},
                      {"target", ""},
                      {"welcome", ""},
                      {"handoff", ""},
                      {"dailyUtc", ""},
                      {"knowledge", ""},
                      {"description", ""}}}}),
       true},
      {"draft value of 20,000 bytes", card("bot", {{"draft", {{"knowledge", std::string(20'000, 'k')}}}}), true},
      {"draft value of 20,001 bytes", card("bot", {{"draft", {{"knowledge", std::string(20'001, 'k')}}}}), false},
      {"draft key repeated", card("bot", {{"draft", json(R"({"name":"a","name":"b"})")}}), false},
      {"title repeated", json(R"({"tool":"image","title":"a","title":"b","benefit":"b","tradeoff":"t","prompt":"p"})"),
       false},
      {"array of five strings", json(R"(["image","Title","Fast","Rough","Do it"])"), true},
      {"array of seven", json(R"(["bot","T","B","R","P","",{"name":"n"}])"), true},
      {"array of four", json(R"(["image","Title","Fast","Rough"])"), false},
      {"array of eight", json(R"(["bot","T","B","R","P","",{},1])"), false},
      {"array with a null script", json(R"(["powershell","T","B","R","P",null])"), false},
      {"a string", Json("desktop"), false},
      {"null", Json(), false},
  };
  for (const CardCase& c : cases) EXPECT_EQ(parse_tool_card(c.value).has_value(), c.accepted) << c.name;
}

TEST(ParseToolCard, KeepsTextsExactlyAsReceived) {
  // The spaces around the title and prompt must survive: white space matters for the blank check
  // but is not trimmed from what is stored. The five-item form also shows that an omitted script
  // and draft end up empty.
  auto read = parse_tool_card(json(R"(["image"," Title ","Fast","Rough"," Do it "])"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->tool, Tool::Image);
  EXPECT_EQ(read->title, " Title ");
  EXPECT_EQ(read->prompt, " Do it ");
  EXPECT_EQ(read->script, "");
  EXPECT_TRUE(read->draft.empty());
}

// Keeps the order of the cards, so a comparison of tools also checks which card comes first.
std::vector<Tool> tools_of(const std::vector<Method>& cards) {
  std::vector<Tool> tools;
  for (const Method& c : cards) tools.push_back(c.tool);
  return tools;
}

TEST(ParseChoices, KeepsAtMostThreeChoicesOfDifferentTools) {
  // Cards are objects, so the brace list becomes a JSON array. The second bot card is skipped as a
  // repeat and does not use up a place; bot, memory and github fill the three places, and cursor
  // comes too late.
  Json answer = {{"choices", {card("bot"), card("memory"), card("bot"), card("github"), card("cursor")}}};
  EXPECT_EQ(tools_of(parse_choices(answer, DesktopControl::On).choices),
            (std::vector<Tool>{Tool::Bot, Tool::Memory, Tool::Github}));

  // Of two cards for the same tool the earlier one stays, which the titles make visible.
  Json two_desktop = {{"choices", {card("desktop", {{"title", "First"}}), card("desktop", {{"title", "Second"}})}}};
  Workflow workflow = parse_choices(two_desktop, DesktopControl::On);
  ASSERT_EQ(workflow.choices.size(), 1u);
  EXPECT_EQ(workflow.choices[0].title, "First");

  // Twelve cards are refused for their blank titles, and the valid memory card in thirteenth place
  // must not be taken either, although no choice has been found by then.
  Json thirteen = {{"choices", Json::array()}};
  for (int i = 0; i < 12; ++i) thirteen["choices"].push_back(card("bot", {{"title", ""}}));
  thirteen["choices"].push_back(card("memory"));
  EXPECT_TRUE(parse_choices(thirteen, DesktopControl::On).choices.empty());

  // A single card where the list should be is not read as a list of one; the result is an empty
  // workflow.
  EXPECT_EQ(parse_choices(Json{{"choices", card("bot")}}, DesktopControl::On), Workflow{});
}

TEST(ParseChoices, AnImageNextStepTakesOnlyADesktopStepAfterIt) {
  // The publish card is valid in itself but is no desktop step, so it is dropped from `after`. The
  // bot choice goes too, because a next step replaces the choices.
  Json answer = {{"choices", {card("bot")}}, {"next", card("image")}, {"after", card("publish")}};
  Workflow workflow = parse_choices(answer, DesktopControl::On);
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->tool, Tool::Image);
  EXPECT_FALSE(workflow.after.has_value());
  EXPECT_TRUE(workflow.choices.empty());

  answer["after"] = card("desktop", {{"title", "Upload it"}});
  // Desktop control is off, yet the desktop card stays as the step after an image. The setting
  // restricts a desktop card in `next`, as the following test shows.
  workflow = parse_choices(answer, DesktopControl::Off);
  ASSERT_TRUE(workflow.after.has_value());
  EXPECT_EQ(workflow.after->title, "Upload it");
  EXPECT_TRUE(workflow.choices.empty());
}

TEST(ParseChoices, ADesktopNextStepNeedsDesktopControl) {
  const Json next = card("desktop", {{"title", "Open the site"}});
  // The three choices already fill every place, which matters once the refused next step has to be
  // fitted in among them.
  Json answer = {{"choices", {card("bot"), card("memory"), card("github")}}, {"next", next}};

  Workflow on = parse_choices(answer, DesktopControl::On);
  ASSERT_TRUE(on.next.has_value());
  EXPECT_EQ(on.next->title, "Open the site");
  EXPECT_TRUE(on.choices.empty());
  EXPECT_FALSE(on.after.has_value());

  // Without desktop control the step is not run next but offered as a choice. As there is room for
  // three, it takes the place of the last one, github.
  Workflow off = parse_choices(answer, DesktopControl::Off);
  EXPECT_FALSE(off.next.has_value());
  EXPECT_EQ(tools_of(off.choices), (std::vector<Tool>{Tool::Bot, Tool::Memory, Tool::Desktop}));

  // A desktop choice is already present, so the refused step is not added beside it and the
  // existing card keeps its title and position.
  answer["choices"] = {card("desktop", {{"title", "Existing"}}), card("bot")};
  Workflow existing = parse_choices(answer, DesktopControl::Off);
  EXPECT_EQ(tools_of(existing.choices), (std::vector<Tool>{Tool::Desktop, Tool::Bot}));
  EXPECT_EQ(existing.choices[0].title, "Existing");

  // A github card cannot be a next step even with desktop control on. Here one place is in use, so
  // the card is added at the end and replaces nothing.
  Json other = {{"choices", {card("bot")}}, {"next", card("github")}};
  EXPECT_EQ(tools_of(parse_choices(other, DesktopControl::On).choices), (std::vector<Tool>{Tool::Bot, Tool::Github}));
}

TEST(ParseChoices, APictureChoiceBecomesTheNextStepWithItsPostingStepAfter) {
  // The tool is desktop, but the title has a making word and a picture noun and the prompt asks
  // for a tweet. The words therefore turn the card into an image step and call for a posting step
  // as well.
  const Json picture =
      card("desktop", {{"title", "Create an IMAGE of the launch"}, {"prompt", "Then tweet it with a caption"}});
  Json answer = {{"choices", {card("bot"), picture, card("memory")}}};
  Workflow workflow = parse_choices(answer, DesktopControl::Off);
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->tool, Tool::Image);
  EXPECT_EQ(workflow.next->title, "Create an IMAGE of the launch");
  ASSERT_TRUE(workflow.after.has_value());
  // The whole card is compared, in the order tool, title, benefit, tradeoff, prompt, script,
  // draft. The request at the end of the prompt is the prompt of the picture card, without its
  // title.
  EXPECT_EQ(*workflow.after, (Method{Tool::Desktop,
                                     "Post the picture",
                                     "Uses the saved image",
                                     "Desktop control posts it on the open site",
                                     "Post the already generated image file on the site that is already open on the "
                                     "same screen as Dorv. Do not create the picture by taking a screenshot. Do not "
                                     "generate another image. Original request: Then tweet it with a caption",
                                     "",
                                     {}}));
  // Bot and memory are dropped as well, although neither had anything to do with the picture.
  EXPECT_TRUE(workflow.choices.empty());
}

TEST(ParseChoices, AnImageChoiceTakesTheDesktopChoiceAfterIt) {
  // The desktop card stands before the image card, so pairing them must not depend on their order
  // in the list.
  Json answer = {{"choices", {card("desktop", {{"title", "Upload"}}), card("image", {{"title", "Post a photo"}})}}};
  Workflow workflow = parse_choices(answer, DesktopControl::On);
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->tool, Tool::Image);
  ASSERT_TRUE(workflow.after.has_value());
  EXPECT_EQ(workflow.after->title, "Upload");  // an image card asks for no posting card of its own
  EXPECT_TRUE(workflow.choices.empty());
}

TEST(ParseChoices, ADesktopNextStepThatMakesAPictureBecomesAnImageStep) {
  // The answer has neither `choices` nor `after`. The words "Draw a picture" change the tool of
  // the next step, and "post it" in the prompt creates the step that follows.
  Json answer = {{"next", card("desktop", {{"title", "Draw a picture"}, {"prompt", "and post it"}})}};
  Workflow workflow = parse_choices(answer, DesktopControl::On);
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->tool, Tool::Image);
  ASSERT_TRUE(workflow.after.has_value());
  EXPECT_EQ(workflow.after->title, "Post the picture");
}

TEST(IsQuestionStatus, IsTheStatusQuestionOrAWorkflowThatWaits) {
  Workflow none;
  Workflow with_choice{{*parse_tool_card(card("bot"))}, std::nullopt, std::nullopt};
  Workflow with_next{{}, parse_tool_card(card("image")), std::nullopt};
  // The status must match exactly, so "Question" with a capital does not count. Without that
  // status the workflow decides: a choice or a next step is waiting for the user, and an empty
  // workflow is not.
  EXPECT_TRUE(is_question_status(Json{{"status", "question"}}, none));
  EXPECT_FALSE(is_question_status(Json{{"status", "Question"}}, none));
  EXPECT_FALSE(is_question_status(Json{{"status", "answer"}}, none));
  EXPECT_FALSE(is_question_status(Json::object(), none));
  EXPECT_TRUE(is_question_status(Json::object(), with_choice));
  EXPECT_TRUE(is_question_status(Json::object(), with_next));
}

TEST(WordTests, MatchLowerCasedSubstringsInBothLanguages) {
  // Builds desktop cards, so that in these cases the words alone decide and not the tool.
  const auto step = [](std::string title, std::string prompt) {
    return Method{Tool::Desktop, std::move(title), "b", "t", std::move(prompt), "", {}};
  };
  struct ImageCase {
    Method card;
    bool image_step;
  };
  // Title and prompt are searched together: "Draw" stands in one and "PICTURE" in the other. Both
  // a making word and a picture noun are needed, except for a card whose tool is already image,
  // which passes without either.
  const ImageCase images[] = {
      {step("Draw", "a PICTURE of a cat"), true},
      {step("Generating photos", "now"), true},
      {step("\u0639\u06A9\u0633", "\u0628\u0633\u0627\u0632"), true},  // Persian: picture, make
      {step("An image", "of a cat"), false},                           // no making word
      {step("Create", "a document"), false},                           // no picture noun
      {Method{Tool::Image, "x", "b", "t", "p", "", {}}, true},
  };
  for (const ImageCase& c : images) EXPECT_EQ(is_image_step(c.card), c.image_step) << c.card.title;

  // Naming the site can be enough, as in "a Twitter thread", with no verb of posting. Empty text
  // matches nothing.
  const std::pair<const char*, bool> posts[] = {
      {"Please TWEET this", true},
      {"put it on X.COM", true},
      {"\u067E\u0633\u062A \u06A9\u0646", true},
      {"Publish", true},
      {"a Twitter thread", true},
      {"\u062A\u0648\u06CC\u06CC\u062A", true},
      {"write an essay", false},
      {"", false},
  };
  for (const auto& [text, expected] : posts) EXPECT_EQ(is_post_word(text), expected) << text;
}

TEST(ToolCardWriter, WritesEveryFieldInOrder) {
  // The draft lists `post` before `name`, but the map orders its keys, so `name` is written first.
  // The quotes in the title and the line feed in the prompt show that texts are escaped.
  Method card{Tool::Powershell, "T\"1\"", "b", "t", "line\nnext", "Get-Date", {{"post", "2"}, {"name", "1"}}};
  std::string out;
  CompactJsonWriter writer(out);
  writer.begin_object();
  write_tool_card_field(writer, "next", card);
  // An empty card is written as null and not left out, so the member is there in either case.
  write_tool_card_field(writer, "after", std::nullopt);
  writer.end_object();
  EXPECT_EQ(out, R"({"next":{"tool":"powershell","title":"T\"1\"","benefit":"b","tradeoff":"t","prompt":"line\nnext",)"
                 R"("script":"Get-Date","draft":{"name":"1","post":"2"}},"after":null})");
  // What it writes reads back as the same card.
  auto read = parse_json_strict(out);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(parse_tool_card(read->at("next")), card);
}

}  // namespace
}  // namespace dorv
