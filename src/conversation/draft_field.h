#pragma once
// The prepared values a tool card carries for the bot and publishing forms, and their JSON member.
#include <map>
#include <string>

#include "common/compact_json_writer.h"

namespace dorv {

// A map of texts ordered by key in ascending byte order.
using TextMap = std::map<std::string, std::string>;

// Appends the member "draft": an object of the map's entries in ascending byte order of the keys.
void write_draft_field(CompactJsonWriter& writer, const TextMap& draft);

}  // namespace dorv
