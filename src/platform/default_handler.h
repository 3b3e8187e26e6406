#pragma once
// Opening an address or a folder with the desktop's default application (GIO), as the Windows shell's
// "open" verb would.
#include <functional>
#include <string_view>

#include "common/result.h"

namespace dorv {

// Hands `uri` unchanged to the default handler of its scheme; fails with a neutral text when there is
// none or it cannot be started.
Status launch_default_handler(std::string_view uri);

// Whatever hands the program's addresses to the desktop: launch_default_handler, unless the start-up
// options give another (the tests record the addresses instead of opening a browser).
using DefaultHandler = std::function<Status(std::string_view uri)>;

}  // namespace dorv
