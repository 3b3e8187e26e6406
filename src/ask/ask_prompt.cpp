/*
 * Builds the user-side prompt by plain concatenation. The situation line is made first from two
 * flags, then passed in as one of the parts and placed after the request and its attachment. The
 * parts are views, so their texts must outlive the call; the returned string owns its own copy.
 */
#include "ask/ask_prompt.h"

namespace dorv {
namespace {

// Ends right at the equals sign, and the tail begins with a full stop, so the values fit between
// them. For true and false the line reads "desktop_enabled=true. attached_file=false. When
// desktop_enabled is true".
constexpr std::string_view kSituationLead =
    "SITUATION: You are acting as Dorv on this Linux computer. desktop_enabled=";
constexpr std::string_view kSituationTail =
    ". When desktop_enabled is true you can see the screen Dorv is working on and use the mouse and keyboard; "
    "desktop control opens websites itself in the browser the person chose, so posting on X or another site is "
    "possible: put a desktop method in next with the exact text to post. When it is false, tell the person that "
    "Desktop control is off. Repeating work: the Calendar tab runs a saved task once, daily or weekly at its time "
    "while Dorv is open. An image key (Gemini or OpenRouter) saves the picture in the Downloads folder under Dorv "
    "Images; that file is the picture. A screenshot is how you see the screen. Websites, including X, are used "
    "through the browser already on screen. There is no direct X API. There is one mouse. Another monitor is not "
    "visible. A small label beside the pointer may say Dorv has the mouse; ignore it. If an access you need is "
    "missing, say which one.";

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string desktop_situation_line(bool desktop_enabled, bool attached_file) {
  std::string line;
  // The 32 spare bytes cover the middle label of 16 bytes and two flags of at most 5 each, 26 in
  // all, so the line is built without growing again.
  line.reserve(kSituationLead.size() + kSituationTail.size() + 32);
  line += kSituationLead;
  line += flag(desktop_enabled);
  line += ". attached_file=";
  line += flag(attached_file);
  line += kSituationTail;
  return line;
}

std::string build_ask_prompt(const AskPromptParts& parts) {
  // No social sign-in is configured in this build; the list is written all the same so the model
  // reads the same facts in every build.
  constexpr std::string_view kConfiguredSocialSignIns = "[]";
  std::string prompt;
  // The fixed labels stay under the 256 extra bytes. A longer label would cost another allocation
  // but not change the text.
  prompt.reserve(parts.context_block.size() + parts.request_text.size() + parts.attachment_block.size() +
                 parts.situation_line.size() + parts.saved_social_connections.size() + 256);
  prompt += parts.context_block;
  prompt += "\nCURRENT USER REQUEST: ";
  prompt += parts.request_text;
  prompt += parts.attachment_block;
  // Added even without an attachment, so the situation line always starts on a line of its own.
  prompt += "\n";
  prompt += parts.situation_line;
  prompt += "\nRUNTIME FACTS: social_oauth_configured=";
  prompt += kConfiguredSocialSignIns;
  prompt += "; saved_social_connections=";
  // Inserted as it is, without checking that it is JSON; the caller must supply "[]" for an empty
  // list, or the fact is left with no value.
  prompt += parts.saved_social_connections;
  prompt += "; shell=reviewed_powershell; github=git_tools_and_gh_login; server_deployment=false.\n";
  return prompt;
}

}  // namespace dorv
