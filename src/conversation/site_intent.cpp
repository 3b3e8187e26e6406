/*
 * Searches the user's own words for fixed English and Persian phrases and, on a match, writes the
 * next step into the workflow whatever the model chose to offer. detect_image_request puts an
 * image card in `next` and may add a posting card behind it; detect_site_action puts a desktop
 * card there whose prompt carries the request and the recent talk. The two share only the Workflow
 * passed in. The picture check has to run first: in the other order the site check could return
 * its confirmation for a desktop step that the picture check then replaces.
 */
#include "conversation/site_intent.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

using namespace std::string_view_literals;

// Every list is matched as plain substrings of the lower-cased request. A space inside an entry is
// an ordinary space; the Persian entries are the UTF-8 text as written (one of them with its
// zero-width non-joiner). "x.com" is the X network's domain, as among the posting words.
constexpr std::array kPictureWords{"عکس"sv, "تصویر"sv, "image"sv, "picture"sv, "photo"sv};
constexpr std::array kOwnFilePhrases{"آپلود"sv,       "از کامپیوتر"sv,   "from my computer"sv,
                                     "i'll attach"sv, "i will attach"sv, "می\u200Cدهم"sv,
                                     "میدهم"sv,       "ضمیمه"sv};
constexpr std::array kNoPicturePhrases{"نکن"sv,      "بدون عکس"sv, "without a photo"sv, "without an image"sv,
                                       "no image"sv, "no photo"sv};
constexpr std::array kMakeRequestWords{"خودت"sv, "تولید"sv, "generate"sv, "you make"sv, "you create"sv, "yourself"sv};
constexpr std::array kHowToPhrases{"how do"sv, "how to"sv, "how can i"sv, "چطور"sv,
                                   "چگونه"sv,  "چجوری"sv,  "چه جوری"sv,   "آموزش"sv};
// Kept apart from kActionPhrases because these count as an order even when no site is named.
constexpr std::array kPostCommands{"پست کن"sv,    "پستش کن"sv, "توییت کن"sv, "توییتش کن"sv, "منتشر کن"sv,
                                   "منتشرش کن"sv, "post it"sv, "tweet it"sv, "publish it"sv};
constexpr std::array kSiteWords{"twitter"sv,   "x.com"sv,   " x "sv,      "توییتر"sv, "تویتر"sv,    "ایکس"sv,
                                "instagram"sv, "اینستا"sv,  "telegram"sv, "تلگرام"sv, "linkedin"sv, "لینکدین"sv,
                                "facebook"sv,  "فیسبوک"sv,  "youtube"sv,  "یوتیوب"sv, "tiktok"sv,   "تیک تاک"sv,
                                "browser"sv,   "مرورگر"sv,  "chrome"sv,   "کروم"sv,   "website"sv,  "سایت"sv,
                                "http"sv,      "profile"sv, "پروفایل"sv};
constexpr std::array kActionPhrases{
    "post it"sv,   "post this"sv, "post that"sv, "post on"sv,   "post to"sv,  "tweet it"sv,  "tweet this"sv,
    "publish"sv,   "send it"sv,   "share it"sv,  "upload it"sv, "go to "sv,   "open "sv,     "log in to"sv,
    "reply to"sv,  "پست کن"sv,    "پستش کن"sv,   "پست بذار"sv,  "پست بزار"sv, "پست بگذار"sv, "توییت کن"sv,
    "توییتش کن"sv, "منتشر کن"sv,  "منتشرش کن"sv, "بفرست"sv,     "ارسال کن"sv, "باز کن"sv,    "بازش کن"sv,
    "برو تو"sv,    "برو به"sv,    "بذارش"sv,     "بزارش"sv,     "بگذارش"sv};
// Too weak alone, so they count only beside a site word: "share the notes" does nothing, "share on
// instagram" is an order.
constexpr std::array kPlacingWords{"بذار"sv, "بزار"sv, "بگذار"sv, "share"sv, "send"sv};

constexpr std::size_t kPicturePromptCharacters = 4'000;
constexpr std::size_t kPostRequestCharacters = 2'000;
constexpr std::size_t kSiteRequestCharacters = 2'000;
constexpr std::size_t kRecentTurns = 6;
constexpr std::size_t kTurnCharacters = 1'500;
constexpr std::size_t kScreenPromptCharacters = 7'900;

// The Arabic block holds the Persian letters.
constexpr char32_t kArabicBlockFirst = 0x600;
constexpr char32_t kArabicBlockLast = 0x6FF;

constexpr std::string_view kPersianConfirmation = "باشه، همین الان روی صفحه انجامش میدهم.";
constexpr std::string_view kEnglishConfirmation = "On it. I am doing this on your screen now.";

bool asks_to_make_picture(std::string_view request) {
  const std::string lowered = unicode_lower(request);
  // A picture word alone is only a mention, so a making word must be there as well, and one phrase
  // from either veto list is enough to refuse. "generate an image of a cat" passes; "generate a
  // text, no image" has both kinds of word but is refused by "no image".
  return contains_any(lowered, kPictureWords) && !contains_any(lowered, kOwnFilePhrases) &&
         !contains_any(lowered, kNoPicturePhrases) && contains_any(lowered, kMakeRequestWords);
}

// `padded` is the lower-cased request between two spaces, so that " x " also matches at either end.
bool asks_for_site_action(std::string_view padded) {
  // This test has to come before the commands: "how to post it on twitter" contains "post it" and
  // would otherwise start a desktop step.
  if (contains_any(padded, kHowToPhrases)) return false;  // a question how to do it is no order to do it
  if (contains_any(padded, kPostCommands)) return true;
  // For "Share on X" the padded text is " share on x ": " x " is the site and "share" the placing
  // word. Without the added spaces the final "x" would not match.
  return contains_any(padded, kSiteWords) &&
         (contains_any(padded, kActionPhrases) || contains_any(padded, kPlacingWords));
}

bool has_arabic_letter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // One character of the block decides, so an English request with a single Persian word counts
    // as Persian. Stepping by the decoded length keeps the scan on character starts.
    const DecodedCharacter character = decode_character(text, at);
    if (character.code_point >= kArabicBlockFirst && character.code_point <= kArabicBlockLast) return true;
    at += character.length;
  }
  return false;
}

Method picture_card(std::string_view request) {
  return make_card(Tool::Image, "Generate the picture", "Makes the picture with the image key",
                   "Needs a Gemini or OpenRouter image key",
                   std::string(first_characters(request, kPicturePromptCharacters)));
}

// What the desktop agent is to do, with the recent conversation so that it posts the exact text
// agreed there rather than the wording of the request.
std::string site_prompt(std::string_view request, std::span<const Turn> history, std::string_view answer_text) {
  std::string prompt = "Do this on the computer now, in the browser the user chose: ";
  prompt += first_characters(request, kSiteRequestCharacters);
  prompt +=
      "\n\nRecent conversation, for the exact text to use (if a post was drafted there, post exactly that draft "
      "unless the user changed it; never post these instructions):";
  // A span may not be asked for more elements than it has, hence the minimum: two turns give both,
  // nine give the last six, oldest first.
  for (const Turn& turn : history.last(std::min(history.size(), kRecentTurns))) {
    prompt += '\n';
    prompt += turn.role;
    prompt += ": ";
    prompt += first_characters(turn.text, kTurnCharacters);
  }
  // The answer text is copied in here because the confirmation takes its place in what the user
  // sees, and it may be the very draft to post.
  prompt += "\nassistant (latest): ";
  prompt += first_characters(answer_text, kTurnCharacters);
  // The quoted parts alone can reach 2'000 + 7 × 1'500 = 12'500 characters, so the whole is cut
  // once more. The cut takes from the end, which leaves the request near the front intact. resize
  // counts bytes, so it is given the byte size of the shortened text, not the character limit.
  prompt.resize(first_characters(prompt, kScreenPromptCharacters).size());
  return prompt;
}

Method screen_card(std::string prompt) {
  return make_card(Tool::Desktop, "Do it on screen", "Uses the browser the user chose",
                   "Desktop control works step by step", std::move(prompt));
}

}  // namespace

void detect_image_request(std::string_view request, bool attached_file, Workflow& workflow) {
  if (attached_file || !asks_to_make_picture(request)) return;
  const bool posting = is_post_word(request);
  // An image card from the model stays because its prompt may say more than the request, and so
  // does an `after` it already has; only a missing posting step is filled in.
  if (workflow.next && workflow.next->tool == Tool::Image) {
    if (posting && !workflow.after) workflow.after = picture_post_card(request);
  } else {
    workflow.next = picture_card(request);  // replaces a desktop step the model chose
    if (posting) workflow.after = picture_post_card(request);
  }
  workflow.choices.clear();
}

std::optional<std::string> detect_site_action(std::string_view request, std::span<const Turn> history,
                                              std::string_view answer_text, DesktopControl desktop, bool attached_file,
                                              Workflow& workflow) {
  // An empty `next` also means an empty `after`, which exists only behind an image card, so
  // `after` needs no clearing below.
  if (desktop != DesktopControl::On || attached_file || workflow.next) return std::nullopt;
  const std::string padded = " " + unicode_lower(request) + " ";
  if (!asks_for_site_action(padded)) return std::nullopt;
  workflow.next = screen_card(site_prompt(request, history, answer_text));
  workflow.choices.clear();
  // The language is judged by the request alone, not by the history or the answer text.
  return std::string(has_arabic_letter(request) ? kPersianConfirmation : kEnglishConfirmation);
}

Method picture_post_card(std::string_view request) {
  std::string prompt =
      "Post the saved image file with the text the person asked for, on the site already open on the same screen "
      "as Dorv. The picture is the file saved in Downloads/Dorv Images. Do not create the picture by taking a "
      "screenshot. Do not ask the person to choose a file. Original request: ";
  // The request comes last, after the fixed instructions, and is shortened by itself so that those
  // instructions are never cut.
  prompt += first_characters(request, kPostRequestCharacters);
  return make_card(Tool::Desktop, "Post the picture", "Uses the saved image",
                   "Desktop control posts it on the open site", std::move(prompt));
}

}  // namespace dorv
