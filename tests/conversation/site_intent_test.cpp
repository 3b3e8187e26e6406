/*
 * Checks the two rules that turn the wording of a request into workflow steps without relying on
 * the model. detect_image_request runs first and may set a picture step, with a posting step after
 * it; detect_site_action runs second on the same workflow and sets a desktop step only if no next
 * step is there yet, returning a confirmation when it does. Both edit the workflow in place, so
 * the tests start from known model choices and compare the result as JSON text. A request that a
 * rule does not take must leave that text unchanged. The later tests pin the exact prompts and the
 * lengths at which their parts are cut.
 */
#include "conversation/site_intent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode_text.h"
#include "support/repeated_text.h"

namespace dorv {
namespace {

constexpr std::string_view kEnglishConfirmation = "On it. I am doing this on your screen now.";
constexpr std::string_view kPersianConfirmation = "باشه، همین الان روی صفحه انجامش میدهم.";
// This fixed opening is added in front of the cut request and does not use up any of the request's
// 2,000 characters. A posting card that parse_choices makes from a model choice has a different
// wording, so the two texts are not interchangeable.
constexpr std::string_view kPostCardPromptStart =
    "Post the saved image file with the text the person asked for, on the site already open on the same screen as "
    "Dorv. The picture is the file saved in Downloads/Dorv Images. Do not create the picture by taking a "
    "screenshot. Do not ask the person to choose a file. Original request: ";
constexpr std::string_view kSitePromptStart = "Do this on the computer now, in the browser the user chose: ";
// The heading ends at its colon without a line feed, because each conversation line after it
// brings its own leading one.
constexpr std::string_view kRecentConversationHeading =
    "\n\nRecent conversation, for the exact text to use (if a post was drafted there, post exactly that draft unless "
    "the user changed it; never post these instructions):";

// Fills the required texts with fixed words and leaves script and draft empty, so cards from this
// helper differ only in tool and title.
Method card(Tool tool, std::string title) {
  Method method;
  method.tool = tool;
  method.title = std::move(title);
  method.benefit = "Benefit";
  method.tradeoff = "Tradeoff";
  method.prompt = "Prompt";
  return method;
}

// What the model's answer left for an ordinary request: three choices and no step of its own.
Workflow model_choices() {
  // The members are choices, next and after, in that order. Tests compare against a fresh copy of
  // this value to show that a rule changed nothing.
  return {{card(Tool::Desktop, "Do it on the desktop"), card(Tool::Memory, "Note it"), card(Tool::Publish, "Publish")},
          std::nullopt,
          std::nullopt};
}

// Leaves the choices empty, because a workflow with a next step must not offer choices as well;
// expect_invariants checks the same rule.
Workflow with_next(Method next, std::optional<Method> after = std::nullopt) {
  return {{}, std::move(next), std::move(after)};
}

// Workflows and cards compared as their JSON text, so that a failure shows what differs.
std::string json_of(const std::optional<Method>& card) {
  // The field writer produces a member, so it needs an object around it. An empty optional is
  // written as null, which lets a missing card be compared like any other.
  std::string text;
  CompactJsonWriter writer(text);
  writer.begin_object();
  write_tool_card_field(writer, "card", card);
  writer.end_object();
  return text;
}

std::string json_of(const Workflow& workflow) {
  // Choices are written as bare array items, while next and after are written as named members, so
  // the two kinds need different writer functions.
  std::string text;
  CompactJsonWriter writer(text);
  writer.begin_object();
  writer.key("choices");
  writer.begin_array();
  for (const Method& choice : workflow.choices) write_tool_card_json(choice, writer);
  writer.end_array();
  write_tool_card_field(writer, "next", workflow.next);
  write_tool_card_field(writer, "after", workflow.after);
  writer.end_object();
  return text;
}

using test::repeated;

// No byte that fails to start a well-formed character, so no cut went through the middle of one.
bool has_whole_characters(std::string_view text) {
  // A malformed byte is reported as U+FFFD with length 1. A genuine U+FFFD takes three bytes in
  // UTF-8, so checking the length as well keeps it from being mistaken for a broken character. The
  // loop advances by the decoded length and so depends on that never being zero.
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter character = decode_character(text, at);
    if (character.code_point == U'\uFFFD' && character.length == 1) return false;
    at += character.length;
  }
  return true;
}

// Rules that hold after either detector has run: a next step is an image or desktop step and
// replaces all choices, and an after step exists only as a desktop step behind an image step. The
// ASSERT protects the reads of `next` below it, but it returns from this helper alone, so the
// calling test goes on and must check `next` itself before using it.
void expect_invariants(const Workflow& workflow) {
  if (workflow.next) {
    EXPECT_TRUE(workflow.next->tool == Tool::Image || workflow.next->tool == Tool::Desktop);
    EXPECT_TRUE(workflow.choices.empty());
  }
  if (workflow.after) {
    ASSERT_TRUE(workflow.next.has_value());
    EXPECT_EQ(workflow.next->tool, Tool::Image);
    EXPECT_EQ(workflow.after->tool, Tool::Desktop);
  }
}

// The picture card the rule makes for `prompt`.
Method picture_card(std::string prompt) {
  // The title, benefit and tradeoff are fixed; only the prompt varies with the request. Script and
  // draft stay empty.
  Method method;
  method.tool = Tool::Image;
  method.title = "Generate the picture";
  method.benefit = "Makes the picture with the image key";
  method.tradeoff = "Needs a Gemini or OpenRouter image key";
  method.prompt = std::move(prompt);
  return method;
}

// Fixes desktop control to on and the attached file to none, the one combination in which the rule
// can act, so callers vary only the wording, the conversation and the workflow.
std::optional<std::string> site_action(std::string_view request, Workflow& workflow,
                                       const std::vector<Turn>& history = {}, std::string_view answer = "Sure.") {
  return detect_site_action(request, history, answer, DesktopControl::On, false, workflow);
}

TEST(DetectImageRequest, MakesThePictureCardOnlyWhenAskedToMakeOne) {
  // `posting` is looked at only when `picture` is true, since without a picture step there is
  // nothing for a posting step to follow.
  struct RequestCase {
    const char* request;
    bool picture;
    bool posting;
  };
  // A making word beside a picture noun is not enough. "Generate", "Could you create" and
  // "yourself" hand the work to the program, while "Please create" does not. A picture that the
  // person will attach or upload, one that is ruled out ("no image", "without a photo") and a
  // Persian "do not produce" all leave the workflow alone. One Persian verb appears with and
  // without the zero-width non-joiner, because both spellings must be recognised.
  const RequestCase cases[] = {
      {"Generate a picture of a cat", true, false},
      {"GENERATE AN IMAGE of a cat", true, false},
      {"Could you create an image of a cat?", true, false},
      {"Draw a photo of the sea yourself", true, false},
      {"Generate a picture of a cat and post it on instagram", true, true},
      {"Generate a photo of my shop and tweet it", true, true},
      {"Please create an image of a cat", false, false},  // plain create asks for nothing from the program
      {"Write a poem about cats yourself", false, false},
      {"Generate a caption for the image from my computer", false, false},
      {"I will attach an image, generate a caption", false, false},
      {"I'll attach a photo; generate the text yourself", false, false},
      {"Generate a tweet, no image", false, false},
      {"Generate a post without a photo", false, false},
      {"Generate a post without an image and no photo either", false, false},
      {"خودت یک عکس از گربه بساز", true, false},
      {"یک تصویر از دریا تولید کن", true, false},
      {"خودت یک عکس از گربه بساز و در اینستا پستش کن", true, true},
      {"خودت یک عکس از گربه تولید نکن", false, false},
      {"خودت یک پست بدون عکس بنویس", false, false},
      {"عکس را خودم آپلود میکنم، خودت متن بنویس", false, false},
      {"عکس را از کامپیوتر میفرستم، خودت متن بنویس", false, false},
      {"عکس را خودم می\u200Cدهم، خودت متن بنویس", false, false},
      {"عکس را خودم میدهم، خودت متن بنویس", false, false},
      {"عکس ضمیمه است، خودت متن بنویس", false, false},
  };
  for (const RequestCase& test : cases) {
    SCOPED_TRACE(test.request);
    // Starts each case with the three model choices, so the checks can tell choices that were
    // cleared from choices that were left alone.
    Workflow workflow = model_choices();
    detect_image_request(test.request, false, workflow);
    expect_invariants(workflow);
    if (!test.picture) {
      EXPECT_EQ(json_of(workflow), json_of(model_choices()));
      continue;
    }
    // The prompt is the request as typed: "GENERATE AN IMAGE of a cat" is matched without regard
    // to case, yet its capitals reach the card.
    EXPECT_EQ(json_of(workflow.next), json_of(picture_card(test.request)));
    EXPECT_TRUE(workflow.choices.empty());
    if (test.posting) {
      EXPECT_EQ(json_of(workflow.after), json_of(picture_post_card(test.request)));
    } else {
      EXPECT_FALSE(workflow.after.has_value());
    }
  }
}

TEST(DetectImageRequest, KeepsTheModelsImageStepAndReplacesItsDesktopStep) {
  const Method model_image = card(Tool::Image, "A cat");
  const Method model_desktop = card(Tool::Desktop, "Open the site");
  const std::string tweet = "Generate a picture of a cat and tweet it";
  const std::string plain = "Generate a picture of a cat";
  struct StepCase {
    const char* name;
    Workflow start;
    std::string request;
    Workflow expected;
  };
  // An image step from the model is kept with its own title and prompt, and a posting wish only
  // fills an empty `after`; an `after` that is already there wins over the generated card. A
  // desktop step is different: the request asks for a picture, so the picture card takes its
  // place, followed by a posting card if the request also wants one.
  const StepCase cases[] = {
      {"image step, posting wish, no after", with_next(model_image), tweet,
       with_next(model_image, picture_post_card(tweet))},
      {"image step, posting wish, after kept", with_next(model_image, model_desktop), tweet,
       with_next(model_image, model_desktop)},
      {"image step, no posting wish", with_next(model_image), plain, with_next(model_image)},
      {"desktop step replaced", with_next(model_desktop), plain, with_next(picture_card(plain))},
      {"desktop step replaced, posting wish", with_next(model_desktop), tweet,
       with_next(picture_card(tweet), picture_post_card(tweet))},
  };
  for (const StepCase& test : cases) {
    SCOPED_TRACE(test.name);
    Workflow workflow = test.start;
    detect_image_request(test.request, false, workflow);
    expect_invariants(workflow);
    EXPECT_EQ(json_of(workflow), json_of(test.expected));
  }
}

TEST(PicturePostCard, PostsTheSavedPictureWithTheRequest) {
  // Called directly here, since the detector tests use this same function to build their expected
  // posting cards and would not notice a wrong text in it.
  const Method posting = picture_post_card("Tweet my cat");
  EXPECT_EQ(posting.tool, Tool::Desktop);
  EXPECT_EQ(posting.title, "Post the picture");
  EXPECT_EQ(posting.benefit, "Uses the saved image");
  EXPECT_EQ(posting.tradeoff, "Desktop control posts it on the open site");
  EXPECT_EQ(posting.prompt, std::string(kPostCardPromptStart) + "Tweet my cat");
  EXPECT_TRUE(posting.script.empty());
  EXPECT_TRUE(posting.draft.empty());
}

// The cards keep whole characters of the request as typed (capitals stay), whatever their size in
// bytes: two-byte "É", three-byte Persian letters, four-byte emoji.
TEST(DetectImageRequest, CutsThePromptsAtWholeCharacters) {
  struct CutCase {
    const char* unit;
  };
  const CutCase cases[] = {{"\u00C9"}, {"\u06AF"}, {"\U0001F408"}};
  // Plain ASCII, so its size in bytes is also its number of characters. The subtractions below
  // count characters and would be wrong for a start with longer encodings.
  const std::string start = "Generate an image yourself and post it: ";
  for (const CutCase& test : cases) {
    SCOPED_TRACE(test.unit);
    // At 5,000 units the request exceeds both limits, so both cards must cut it.
    const std::string request = start + repeated(test.unit, 5'000);
    Workflow workflow;
    detect_image_request(request, false, workflow);
    // The start is 40 characters long, so the picture card keeps 3,960 units to reach 4,000
    // characters. The unit may take two, three or four bytes, and a limit counted in bytes would
    // give a different number for each.
    EXPECT_EQ(json_of(workflow.next), json_of(picture_card(start + repeated(test.unit, 4'000 - start.size()))));
    ASSERT_TRUE(workflow.after.has_value());
    // The posting card cuts the same request earlier, at 2,000 characters: the 40 of the start and
    // 1,960 units.
    EXPECT_EQ(workflow.after->prompt,
              std::string(kPostCardPromptStart) + start + repeated(test.unit, 2'000 - start.size()));
  }
  // With 40 + 100 = 140 characters the request is under the limit and must come through whole.
  const std::string short_request = "Generate an image yourself and post it: " + repeated("\u00C9", 100);
  EXPECT_EQ(picture_post_card(short_request).prompt, std::string(kPostCardPromptStart) + short_request);
}

TEST(SiteIntent, AnAttachedFileDisablesBothRules) {
  // Asks for both a picture and a post, so the attached file is what keeps the two rules from
  // acting.
  const std::string request = "Generate a picture of a cat yourself and post it on twitter";
  Workflow workflow = model_choices();
  detect_image_request(request, true, workflow);
  EXPECT_EQ(detect_site_action(request, {}, "Sure.", DesktopControl::On, true, workflow), std::nullopt);
  EXPECT_EQ(json_of(workflow), json_of(model_choices()));
}

TEST(SiteIntent, APictureRequestComesBeforeTheSiteAction) {
  const std::string request = "Generate a picture of a cat yourself and post it on instagram";
  Workflow workflow = model_choices();
  detect_image_request(request, false, workflow);
  // The picture rule has already set `next`, so the site rule must decline although the request
  // names a site and orders a post. In the opposite order the desktop step would be set first.
  EXPECT_EQ(site_action(request, workflow), std::nullopt);
  expect_invariants(workflow);
  EXPECT_EQ(json_of(workflow.next), json_of(picture_card(request)));
  EXPECT_EQ(json_of(workflow.after), json_of(picture_post_card(request)));
}

TEST(DetectSiteAction, ActsOnOrdersToDoSomethingOnASite) {
  struct RequestCase {
    const char* request;
    bool acts;
  };
  const RequestCase cases[] = {
      {"Please post this on twitter", true},
      {"POST THIS ON TWITTER", true},
      {"post it", true},  // a posting order needs no site
      {"tweet it now", true},
      {"publish it please", true},
      {"open youtube", true},
      {"youtube, open", true},  // "open " matches at the end through the added space
      {"go to instagram and like the last photo", true},
      {"log in to linkedin", true},
      {"reply to the last comment on facebook", true},
      {"send the link on telegram", true},
      {"check https://example.org and send it", true},
      {"upload it to tiktok", true},
      {"Which website is best to share photos?", true},  // "share" places, "website" names a site
      {"I wrote a draft, share on x", true},             // " x " matches at the end only through the added space
      {"x is where I share things", true},               // and at the start
      {"Post on my x.com profile", true},
      {"این را در توییتر پست کن", true},
      {"پستش کن", true},
      {"اینستا رو باز کن", true},
      {"متن را در تلگرام بفرست", true},
      {"در لینکدین بذار", true},
      {"برو به سایت و منتشرش کن", true},
      {"How to post on instagram?", false},
      {"how do I tweet it", false},
      {"How can I share this on facebook?", false},
      {"چطور در اینستا پست بذارم؟", false},
      {"چگونه در تلگرام بفرستم", false},
      {"آموزش پست کن در توییتر", false},
      {"Which website is best for selling shoes?", false},
      {"Write a post about chrome", false},
      {"I love x", false},
      {"share it on xbox", false},
      {"open the pod bay doors", false},
      {"I opened twitter yesterday", false},  // "open " and "go to " end in a space
      {"I go tomorrow, twitter can wait", false},
      {"درباره توییتر بگو", false},
      {"Tell me a joke", false},
  };
  for (const RequestCase& test : cases) {
    SCOPED_TRACE(test.request);
    Workflow workflow = model_choices();
    const std::optional<std::string> reply = site_action(test.request, workflow);
    expect_invariants(workflow);
    if (!test.acts) {
      EXPECT_EQ(reply, std::nullopt);
      EXPECT_EQ(json_of(workflow), json_of(model_choices()));
    } else {
      // The confirmation and the desktop step come together: a reply without a step would promise
      // work that is not planned.
      EXPECT_TRUE(reply.has_value());
      ASSERT_TRUE(workflow.next.has_value());
      EXPECT_EQ(workflow.next->tool, Tool::Desktop);
      EXPECT_FALSE(workflow.after.has_value());
    }

    // Without desktop control, or with a file attached, no request changes anything.
    for (auto [desktop, attached] : {std::pair{DesktopControl::Off, false}, std::pair{DesktopControl::On, true}}) {
      // A new workflow is needed here, because the one above may already hold a step, and that
      // alone would make the rule decline and hide a missing check of the two flags.
      Workflow untouched = model_choices();
      EXPECT_EQ(detect_site_action(test.request, {}, "Sure.", desktop, attached, untouched), std::nullopt);
      EXPECT_EQ(json_of(untouched), json_of(model_choices()));
    }
  }
}

TEST(DetectSiteAction, LeavesAStepAlreadyChosen) {
  // Covers a lone desktop step and an image step with its posting step. The request would act on
  // an empty workflow, so the existing step is the reason it is declined here.
  const Workflow chosen[] = {with_next(card(Tool::Desktop, "Model step")),
                             with_next(card(Tool::Image, "Picture"), card(Tool::Desktop, "Post it"))};
  for (const Workflow& start : chosen) {
    Workflow workflow = start;
    EXPECT_EQ(site_action("Please post this on twitter", workflow), std::nullopt);
    EXPECT_EQ(json_of(workflow), json_of(start));
  }
}

TEST(DetectSiteAction, ConfirmsInTheLanguageOfTheRequest) {
  struct LanguageCase {
    const char* request;
    std::string_view reply;
  };
  // One character from U+0600 to U+06FF, both ends included, selects the Persian reply, wherever
  // it stands and however much English surrounds it. Other non-ASCII letters, such as the "é" in
  // "café", do not.
  const LanguageCase cases[] = {
      {"Please post this on twitter", kEnglishConfirmation},
      {"این را در توییتر پست کن", kPersianConfirmation},
      {"Please post this on twitter, ممنون", kPersianConfirmation},
      {"Post this on twitter \u06AF", kPersianConfirmation},  // one Persian letter is enough
      {"post it \u0600", kPersianConfirmation},               // first of the Arabic block
      {"post it \u06FF", kPersianConfirmation},               // last of the Arabic block
      {"post it \u05EA", kEnglishConfirmation},               // Hebrew, just below
      {"post it \u0710", kEnglishConfirmation},               // Syriac, just above
      {"post it, café", kEnglishConfirmation},
  };
  for (const LanguageCase& test : cases) {
    SCOPED_TRACE(test.request);
    Workflow workflow;
    // A declined request would give no reply and fail this comparison, so every request in the
    // table must also be one that the rule acts on.
    EXPECT_EQ(site_action(test.request, workflow), test.reply);
  }
}

TEST(DetectSiteAction, TheScreenCardCarriesTheRequestAndTheRecentConversation) {
  // Turns run from oldest to newest. The answer being given now is not among them; it is passed
  // separately and closes the prompt as "assistant (latest)".
  const std::vector<Turn> history = {{"user", "Draft a tweet about cats"}, {"assistant", "Cats rule."}};
  Workflow workflow = model_choices();
  site_action("Post This On Twitter", workflow, history, "Posting it now.");
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->tool, Tool::Desktop);
  EXPECT_EQ(workflow.next->title, "Do it on screen");
  EXPECT_EQ(workflow.next->benefit, "Uses the browser the user chose");
  EXPECT_EQ(workflow.next->tradeoff, "Desktop control works step by step");
  // Written out in full instead of built from the constants above, so it also checks the line
  // feeds between the request, the heading and the turns. The request keeps its capitals.
  EXPECT_EQ(workflow.next->prompt,
            "Do this on the computer now, in the browser the user chose: Post This On Twitter\n\n"
            "Recent conversation, for the exact text to use (if a post was drafted there, post exactly that draft "
            "unless the user changed it; never post these instructions):\n"
            "user: Draft a tweet about cats\n"
            "assistant: Cats rule.\n"
            "assistant (latest): Posting it now.");
  EXPECT_TRUE(workflow.next->script.empty());
  EXPECT_TRUE(workflow.next->draft.empty());
  EXPECT_TRUE(workflow.choices.empty());
  EXPECT_FALSE(workflow.after.has_value());

  // With no turns and an empty answer the heading and the last label are still written, so the
  // prompt ends in a colon and a space.
  Workflow without_history;
  site_action("post it", without_history, {}, "");
  ASSERT_TRUE(without_history.next.has_value());
  EXPECT_EQ(without_history.next->prompt, std::string(kSitePromptStart) + "post it" +
                                              std::string(kRecentConversationHeading) + "\nassistant (latest): ");
}

TEST(DetectSiteAction, KeepsOnlyTheLastSixTurns) {
  std::vector<Turn> history;
  // Odd turns are the user's and even ones the assistant's. Of the eight, turns 1 and 2 are
  // dropped and 3 to 8 remain in their order; the latest answer is added on top and does not count
  // towards the six.
  for (int turn = 1; turn <= 8; ++turn)
    history.push_back({turn % 2 ? "user" : "assistant", "turn " + std::to_string(turn)});
  Workflow workflow;
  site_action("post it", workflow, history, "Done.");
  ASSERT_TRUE(workflow.next.has_value());
  EXPECT_EQ(workflow.next->prompt, std::string(kSitePromptStart) + "post it" + std::string(kRecentConversationHeading) +
                                       "\nuser: turn 3\nassistant: turn 4\nuser: turn 5\nassistant: turn 6"
                                       "\nuser: turn 7\nassistant: turn 8\nassistant (latest): Done.");
}

TEST(DetectSiteAction, CutsEachPartAtWholeCharacters) {
  // The request as typed, cut to 2,000 characters; a turn and the answer to 1,500 each.
  const std::string request = "Post It: " + repeated("\u00C9", 3'000);
  // The first 1,500 characters differ from the rest, so the expected text shows that the beginning
  // of a turn is kept and its end dropped. The answer below is built the same way.
  const std::vector<Turn> history = {{"user", repeated("\u0634", 1'500) + repeated("\u0628", 1'500)}};
  const std::string answer = repeated("\U0001F408", 1'500) + repeated("b", 1'500);
  Workflow workflow;
  site_action(request, workflow, history, answer);
  ASSERT_TRUE(workflow.next.has_value());
  // "Post It: " takes 9 of the 2,000 characters, which leaves 1,991 for the repeated letter.
  EXPECT_EQ(workflow.next->prompt, std::string(kSitePromptStart) + "Post It: " + repeated("\u00C9", 2'000 - 9) +
                                       std::string(kRecentConversationHeading) +
                                       "\nuser: " + repeated("\u0634", 1'500) +
                                       "\nassistant (latest): " + repeated("\U0001F408", 1'500));

  // Six long turns push the whole prompt past its limit of 7,900 characters.
  const std::vector<Turn> long_history(8, Turn{"assistant", repeated("\u0634", 3'000)});
  Workflow long_workflow;
  site_action(request, long_workflow, long_history, answer);
  ASSERT_TRUE(long_workflow.next.has_value());
  const std::string& prompt = long_workflow.next->prompt;
  // Counted in characters: these letters take two bytes each, so the prompt's size in bytes is
  // well above this number.
  EXPECT_EQ(count_characters(prompt), 7'900u);
  // The final cut falls inside a run of two-byte letters, where cutting by bytes could leave half
  // a letter at the end.
  EXPECT_TRUE(has_whole_characters(prompt));
  EXPECT_TRUE(prompt.starts_with(std::string(kSitePromptStart) + "Post It: "));
  // The opening (60 characters), the request (2,000) and six turns of 1,512 with their labels come
  // to 11,132 even without the heading. The latest answer would start after all of that, so the
  // cut at 7,900 removes it completely.
  EXPECT_EQ(prompt.find("assistant (latest)"), std::string::npos);
}

}  // namespace
}  // namespace dorv
