#pragma once
// Tool cards: the ways to go on that a structured answer offers (choices), the step the program
// takes at once (next) and the desktop step that follows a picture (after).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "conversation/draft_field.h"

namespace dorv {

enum class Tool { Desktop, Project, Image, Bot, Publish, Memory, Browser, Powershell, Cursor, Github, Oauth };

// The lower-case name models use: "desktop", "project", ...
std::string_view tool_name(Tool tool);
// The tool of an exact lower-case name.
std::optional<Tool> tool_from_name(std::string_view name);

// The draft entries a card may carry, prepared values for the bot and publishing forms.
inline constexpr std::array<std::string_view, 8> kDraftKeys = {"name",    "post",     "target",    "welcome",
                                                               "handoff", "dailyUtc", "knowledge", "description"};

// One tool card. Texts are kept exactly as received, untrimmed.
struct Method {
  Tool tool = Tool::Desktop;
  std::string title;     // the label of the choice button
  std::string benefit;   // one line under it
  std::string tradeoff;  // one line under it
  std::string prompt;    // the complete task handed to the tool
  std::string script;    // the PowerShell code of a powershell card
  TextMap draft;         // prepared values, ordered by key

  friend bool operator==(const Method&, const Method&) = default;
};

struct Workflow {
  std::vector<Method> choices;  // 0 to 3 cards of pairwise different tools
  std::optional<Method> next;   // an image or desktop card; the choices are then empty
  std::optional<Method> after;  // a desktop card, only after an image card

  friend bool operator==(const Workflow&, const Workflow&) = default;
};

// Whether desktop control is switched on at the time the answer is read.
enum class DesktopControl { Off, On };

// A card the program builds itself: no script and no draft.
Method make_card(Tool tool, std::string title, std::string benefit, std::string tradeoff, std::string prompt);

// A card given as an object (members by name) or as an array of 5 to 7 elements in field order;
// nothing when it is not an acceptable card.
std::optional<Method> parse_tool_card(const Json& value);

// The workflow of a structured answer from its "choices", "next" and "after" members.
Workflow parse_choices(const Json& answer, DesktopControl desktop);

// An answer waits for the user when its status is "question" or its workflow has a next step or
// choices.
bool is_question_status(const Json& answer, const Workflow& workflow);

// An image card, or a card whose title and prompt ask for a picture to be made.
bool is_image_step(const Method& card);

// Whether the lower-cased text mentions posting.
bool is_post_word(std::string_view text);

// Appends the card as one compact object: tool, title, benefit, tradeoff, prompt, script, draft.
void write_tool_card_json(const Method& card, CompactJsonWriter& writer);
// Appends the member `key` with the card, or null.
void write_tool_card_field(CompactJsonWriter& writer, std::string_view key, const std::optional<Method>& card);

}  // namespace dorv
