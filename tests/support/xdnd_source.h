#pragma once
// A drag from another X client, as a file manager makes one: an XDND source of its own connection
// that offers `text/uri-list`, moves over a point of a target window until the target accepts, drops
// there, hands the list over when asked, and waits for the target to finish.
#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

namespace dorv::test {

struct XdndDrop {
  unsigned long target = 0;  // the top-level client window that carries XdndAware
  int root_x = 0;            // the drop point, root coordinates
  int root_y = 0;
  std::vector<std::string> uris;  // "file:///tmp/a.txt", one entry per dropped file
};

// Fails when the target never accepts (the drag is then left), never asks for the data, or never
// says it finished, within `limit`.
Status drop_from_another_client(const XdndDrop& drop, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace dorv::test
