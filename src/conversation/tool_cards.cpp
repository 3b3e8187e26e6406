/*
 * Reads tool cards out of a model's JSON answer, decides which one runs at once and which are
 * offered, and writes cards back as JSON. A card is taken whole or dropped: card_fields finds the
 * members of either form, then parse_tool_card checks types, sizes and draft keys. parse_choices
 * collects the choices first, lets `next` replace or join them, and last turns a picture found
 * among the choices into the next step. take_picture_step does that promotion, also for a desktop
 * `next` that really asks for a picture. No state is kept between calls.
 */
#include "conversation/tool_cards.h"

#include <algorithm>

#include "common/strict_json.h"
#include "common/text.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

// In the order of the Tool enumerators, since both conversions use the position as the enum value:
// "image" stands at index 2, which is Tool::Image. A new tool needs its name at the same place
// here.
constexpr std::array<std::string_view, 11> kToolNames = {
    "desktop", "project", "image", "bot", "publish", "memory", "browser", "powershell", "cursor", "github", "oauth"};

constexpr std::size_t kMaxLabelCharacters = 400;
constexpr std::size_t kMaxPromptBytes = 8'000;
constexpr std::size_t kMaxScriptBytes = 10'000;
constexpr std::size_t kMaxDraftEntries = 8;
constexpr std::size_t kMaxDraftValueBytes = 20'000;
// More elements are read than kept, so that refused or repeated cards at the front do not use up
// the places of good ones behind them.
constexpr std::size_t kChoiceElementsRead = 12;
constexpr std::size_t kMaxChoices = 3;

constexpr std::array<std::string_view, 8> kPostingWords = {"post",
                                                           "tweet",
                                                           "twitter",
                                                           "publish",
                                                           "x.com",
                                                           "\u067E\u0633\u062A",
                                                           "\u062A\u0648\u06CC\u06CC\u062A",
                                                           "\u062A\u0648\u06CC\u06CC\u062A\u0631"};
constexpr std::array<std::string_view, 6> kPictureNouns = {
    "image", "picture", "photo", "illustration", "\u0639\u06A9\u0633", "\u062A\u0635\u0648\u06CC\u0631"};
// "generat" is a stem: generate, generated, generating.
constexpr std::array<std::string_view, 6> kMakingWords = {
    "generat", "create", "draw", "\u062A\u0648\u0644\u06CC\u062F", "\u0628\u0633\u0627\u0632", "\u0628\u06A9\u0634"};

// The fields of a card as read, before its rules are checked.
struct CardFields {
  // Pointers into the JSON value being read, not copies, so they are usable only while that value
  // lives.
  const Json* tool = nullptr;
  const Json* title = nullptr;
  const Json* benefit = nullptr;
  const Json* tradeoff = nullptr;
  const Json* prompt = nullptr;
  const Json* script = nullptr;  // absent: empty
  const Json* draft = nullptr;   // absent: empty
};

std::optional<CardFields> card_fields(const Json& value) {
  CardFields fields;
  if (value.is_array()) {
    if (value.size() < 5 || value.size() > 7) return std::nullopt;
    // The two members not listed here fall back to null, which is how an array of five says that
    // it has neither script nor draft.
    fields = {&value[0], &value[1], &value[2], &value[3], &value[4]};
    if (value.size() > 5) fields.script = &value[5];
    if (value.size() > 6) fields.draft = &value[6];
    return fields;
  }
  auto object = StrictObject::read(value, {"tool", "title", "benefit", "tradeoff", "prompt", "script", "draft"});
  if (!object) return std::nullopt;
  fields = {object->find("tool"),   object->find("title"),  object->find("benefit"), object->find("tradeoff"),
            object->find("prompt"), object->find("script"), object->find("draft")};
  if (!fields.tool || !fields.title || !fields.benefit || !fields.tradeoff || !fields.prompt) return std::nullopt;
  return fields;
}

std::optional<TextMap> read_draft(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TextMap draft;
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (!member.value().is_string()) return std::nullopt;
    // emplace leaves an existing entry alone and reports false, so a repeated key refuses the
    // draft instead of one value silently winning.
    if (!draft.emplace(member.key(), member.value().get<std::string>()).second) return std::nullopt;
  }
  return draft;
}

bool is_acceptable_label(std::string_view text) {
  return !is_blank(text) && count_characters(text) <= kMaxLabelCharacters;
}

bool is_acceptable_draft(const TextMap& draft) {
  if (draft.size() > kMaxDraftEntries) return false;
  // An empty draft passes, as all_of is true for no entries. Keys must match exactly, capitals
  // included, as in "dailyUtc".
  return std::all_of(draft.begin(), draft.end(), [](const auto& entry) {
    return std::find(kDraftKeys.begin(), kDraftKeys.end(), entry.first) != kDraftKeys.end() &&
           entry.second.size() <= kMaxDraftValueBytes;
  });
}

bool has_tool(const std::vector<Method>& cards, Tool tool) {
  return std::any_of(cards.begin(), cards.end(), [&](const Method& card) { return card.tool == tool; });
}

// A missing member and an unacceptable card give the same empty result, so a malformed `next` is
// treated as if the answer had none.
std::optional<Method> read_card_member(const Json& answer, std::string_view name) {
  auto member = answer.find(name);
  if (member == answer.end()) return std::nullopt;
  return parse_tool_card(*member);
}

std::string title_and_prompt_lowered(const Method& card) {
  // The space keeps the two texts apart: a title ending in "im" before a prompt starting with
  // "age" would otherwise read as "image".
  return unicode_lower(card.title) + " " + unicode_lower(card.prompt);
}

Method post_the_picture_card(const Method& step) {
  return make_card(Tool::Desktop, "Post the picture", "Uses the saved image",
                   "Desktop control posts it on the open site",
                   "Post the already generated image file on the site that is already open on the same screen as "
                   "Dorv. Do not create the picture by taking a screenshot. Do not generate another image. Original "
                   "request: " +
                       step.prompt);
}

// The picture step: `step` becomes the image card to run now, and a desktop step that posts or
// otherwise follows it becomes `after`.
void take_picture_step(Workflow& workflow, Method step) {
  // This must look at the tool before it is overwritten below, and copy the prompt before `step`
  // is moved away. A card that was an image card from the start gets no posting step from its
  // wording.
  if (step.tool != Tool::Image && contains_any(title_and_prompt_lowered(step), kPostingWords)) {
    workflow.after = post_the_picture_card(step);
  }
  step.tool = Tool::Image;
  if (!workflow.after) {
    // With no posting step made above, a desktop card among the choices is taken as the follow-up,
    // whatever its text says.
    auto desktop = std::find_if(workflow.choices.begin(), workflow.choices.end(),
                                [](const Method& card) { return card.tool == Tool::Desktop; });
    if (desktop != workflow.choices.end()) {
      workflow.after = std::move(*desktop);
      workflow.choices.erase(desktop);
    }
  }
  workflow.next = std::move(step);
  // Whatever was still offered is dropped, because a workflow with a next step has no choices.
  workflow.choices.clear();
}

}  // namespace

Method make_card(Tool tool, std::string title, std::string benefit, std::string tradeoff, std::string prompt) {
  Method card;
  card.tool = tool;
  card.title = std::move(title);
  card.benefit = std::move(benefit);
  card.tradeoff = std::move(tradeoff);
  card.prompt = std::move(prompt);
  return card;
}

// The view points to a string literal, so it stays valid for the whole run.
std::string_view tool_name(Tool tool) { return kToolNames[static_cast<std::size_t>(tool)]; }

std::optional<Tool> tool_from_name(std::string_view name) {
  auto found = std::find(kToolNames.begin(), kToolNames.end(), name);
  if (found == kToolNames.end()) return std::nullopt;
  return static_cast<Tool>(found - kToolNames.begin());
}

std::optional<Method> parse_tool_card(const Json& value) {
  auto fields = card_fields(value);
  if (!fields) return std::nullopt;
  // The reads below need strings, so a single null or number among the five refuses the card.
  for (const Json* text : {fields->tool, fields->title, fields->benefit, fields->tradeoff, fields->prompt}) {
    if (!text->is_string()) return std::nullopt;
  }
  auto tool = tool_from_name(fields->tool->get_ref<const std::string&>());
  if (!tool) return std::nullopt;
  Method card;
  card.tool = *tool;
  card.title = fields->title->get<std::string>();
  card.benefit = fields->benefit->get<std::string>();
  card.tradeoff = fields->tradeoff->get<std::string>();
  card.prompt = fields->prompt->get<std::string>();
  if (fields->script) {
    if (!fields->script->is_string()) return std::nullopt;  // null too
    card.script = fields->script->get<std::string>();
  }
  if (fields->draft) {
    auto draft = read_draft(*fields->draft);
    if (!draft) return std::nullopt;
    card.draft = std::move(*draft);
  }

  if (!is_acceptable_label(card.title) || !is_acceptable_label(card.benefit) || !is_acceptable_label(card.tradeoff)) {
    return std::nullopt;
  }
  // Prompt and script are measured in bytes, labels in characters. A prompt of 4'001 two-byte
  // Persian letters is 8'002 bytes and is refused, though a label of 400 such letters is accepted.
  if (is_blank(card.prompt) || card.prompt.size() > kMaxPromptBytes) return std::nullopt;
  if (card.script.size() > kMaxScriptBytes) return std::nullopt;
  if (!is_acceptable_draft(card.draft)) return std::nullopt;
  return card;
}

Workflow parse_choices(const Json& answer, DesktopControl desktop) {
  Workflow workflow;
  if (auto choices = answer.find("choices"); choices != answer.end() && choices->is_array()) {
    const std::size_t read = std::min(choices->size(), kChoiceElementsRead);
    for (std::size_t i = 0; i < read; ++i) {
      auto card = parse_tool_card((*choices)[i]);
      // The first card of a tool wins. From image, image, bot, memory, github the result is image,
      // bot, memory.
      if (!card || workflow.choices.size() >= kMaxChoices || has_tool(workflow.choices, card->tool)) continue;
      workflow.choices.push_back(std::move(*card));
    }
  }

  if (auto next = read_card_member(answer, "next")) {
    // An image step is accepted with desktop control on or off; that switch only decides whether a
    // desktop `next` may run at once.
    if (next->tool == Tool::Image) {
      workflow.next = std::move(*next);
      workflow.choices.clear();
      if (auto after = read_card_member(answer, "after"); after && after->tool == Tool::Desktop) {
        workflow.after = std::move(*after);
      }
      return workflow;
    }
    if (next->tool == Tool::Desktop && desktop == DesktopControl::On) {
      // The choices go before the picture test, so take_picture_step finds no desktop card among
      // them and sets `after` only when the step's own text mentions posting.
      workflow.choices.clear();
      if (is_image_step(*next)) {
        take_picture_step(workflow, std::move(*next));
      } else {
        workflow.next = std::move(*next);
      }
      return workflow;
    }
    // A `next` that may not run at once is offered as a choice instead, or dropped when its tool
    // is already there. It takes the last place when all are full: bot, memory, github with a
    // cursor step becomes bot, memory, cursor.
    if (!has_tool(workflow.choices, next->tool)) {
      if (workflow.choices.size() > 2) workflow.choices.resize(2);
      workflow.choices.push_back(std::move(*next));
    }
  }

  // This also sees a `next` just added as a choice. From image, desktop, bot the image card
  // becomes `next`, the desktop card `after`, and bot is dropped.
  auto picture = std::find_if(workflow.choices.begin(), workflow.choices.end(),
                              [](const Method& card) { return is_image_step(card); });
  if (picture == workflow.choices.end()) return workflow;
  Method step = std::move(*picture);
  // The picture card may itself be a desktop card, and its moved-from remains keep their tool.
  // Erasing it first stops take_picture_step from picking them as the follow-up.
  workflow.choices.erase(picture);
  take_picture_step(workflow, std::move(step));
  return workflow;
}

bool is_question_status(const Json& answer, const Workflow& workflow) {
  auto status = answer.find("status");
  const bool question =
      status != answer.end() && status->is_string() && status->get_ref<const std::string&>() == "question";
  return question || workflow.next.has_value() || !workflow.choices.empty();
}

bool is_image_step(const Method& card) {
  if (card.tool == Tool::Image) return true;
  const std::string lowered = title_and_prompt_lowered(card);
  // Both a noun and a making word are needed: "Create a picture" is a picture step, "Open the
  // photo" is not.
  return contains_any(lowered, kPictureNouns) && contains_any(lowered, kMakingWords);
}

// The lowered copy is a temporary that lives until the call has returned, so the search never
// reads freed text.
bool is_post_word(std::string_view text) { return contains_any(unicode_lower(text), kPostingWords); }

// The member names are the ones card_fields looks up, so a renamed member must change in both. A
// card without a script still gets the member, as an empty string.
void write_tool_card_json(const Method& card, CompactJsonWriter& writer) {
  writer.begin_object();
  json_write_str_field(writer, "tool", tool_name(card.tool));
  json_write_str_field(writer, "title", card.title);
  json_write_str_field(writer, "benefit", card.benefit);
  json_write_str_field(writer, "tradeoff", card.tradeoff);
  json_write_str_field(writer, "prompt", card.prompt);
  json_write_str_field(writer, "script", card.script);
  write_draft_field(writer, card.draft);
  writer.end_object();
}

void write_tool_card_field(CompactJsonWriter& writer, std::string_view key, const std::optional<Method>& card) {
  // The key is written before the branch because both branches must follow it with a value; a key
  // alone would leave the object incomplete.
  writer.key(key);
  if (card) {
    write_tool_card_json(*card, writer);
  } else {
    writer.null();
  }
}

}  // namespace dorv
