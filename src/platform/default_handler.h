#pragma once
// Opening an address or a folder with the desktop's default application (GIO), as the Windows shell's
// "open" verb would.
#include <string_view>

#include "common/result.h"

namespace dorv {

// Hands `uri` unchanged to the default handler of its scheme; fails with a neutral text when there is
// none or it cannot be started.
Status launch_default_handler(std::string_view uri);

}  // namespace dorv
