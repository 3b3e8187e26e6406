#pragma once
// The one window of the program, created by the shell at start-up.
#include <string_view>

#include "shell/context.h"

namespace dorv::config {

inline constexpr std::string_view kMainWindowLabel = "main";

// The frameless, transparent panel "main": 520 x 120 logical pixels at (0, 0); start-up moves and
// sizes it afterwards.
shell::WindowConfig main_window();

}  // namespace dorv::config
