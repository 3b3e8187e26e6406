/*
 * Writes the prepared form values as one JSON member; an empty map still gets its object.
 */
#include "conversation/draft_field.h"

namespace dorv {

void write_draft_field(CompactJsonWriter& writer, const TextMap& draft) {
  writer.key("draft");
  writer.begin_object();
  for (const auto& [name, value] : draft) json_write_str_field(writer, name, value);
  writer.end_object();
}

}  // namespace dorv
