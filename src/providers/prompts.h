#pragma once
// The program's system prompts and the two coordinate rules of desktop steps. Lines are joined by
// single line feeds; no prompt ends with one.
#include <string_view>

namespace dorv {

// Ordinary requests of the ask flow (five lines).
extern const std::string_view kAnswerPrompt;
// Requests for a small website project (one line).
extern const std::string_view kWebsitePrompt;
// Every planning step of the desktop agent (six lines; the third begins with the pixel rule).
extern const std::string_view kDesktopPrompt;

// Click coordinates in pixels of the image sent: part of kDesktopPrompt.
extern const std::string_view kPixelRule;
// Click coordinates on a 0-1000 grid: Gemini answers in that frame, so its desktop steps carry this
// rule in place of the pixel rule.
extern const std::string_view kGridRule;

}  // namespace dorv
