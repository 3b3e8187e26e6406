#pragma once
// The page a desktop task's browser opens on, so that the agent's first screenshot already shows
// what the task is about: a well-known social or messaging site the request names (in English or
// Persian), or else the first https link written in the request.
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// Nothing when the request names no site and holds no usable https link. Never fails: a link that
// does not pass the HTTPS link rule simply gives nothing.
std::optional<std::string> task_start_page(std::string_view request);

}  // namespace dorv
