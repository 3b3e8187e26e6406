#pragma once
// The program's mark, the picture the desktop's menu shows for it (packaging/dorv.svg), embedded at
// build time so that every window carries it whether or not the program is installed.
#include <string_view>

namespace dorv::shell {

std::string_view window_icon_svg();

}  // namespace dorv::shell
