/*
 * Converts actions between their typed form and JSON. For reading, deserialize_action picks the
 * object or the array form; either one settles the kind first, collects pointers to the field
 * values in table order and leaves the typed reading to build_action. For writing,
 * write_action_json visits the variant and emits its kind and fields. A kind's number is also its
 * index in the variant, the name list and the field table, so all of these must keep the same
 * order.
 */
#include "agent/action.h"

#include <algorithm>

#include "common/strict_json.h"

namespace dorv {

namespace {

using namespace actions;

// One row per ActionKind, in enum order. A kind with a single field leaves its second name empty,
// and field_count relies on that.
constexpr std::array<std::array<std::string_view, 2>, 10> kFieldNames = {{
    {"name", "content"},  // savetext
    {"app"},              // openapp
    {"url"},              // openurl
    {"key"},              // hotkey
    {"milliseconds"},     // wait
    {"name", "files"},    // project
    {"x", "y"},           // click
    {"text"},             // type
    {"amount"},           // scroll
    {"key"},              // key
}};

std::size_t field_count(ActionKind kind) {
  const auto& names = kFieldNames[static_cast<std::size_t>(kind)];
  return names[1].empty() ? 1 : 2;
}

// The index must be below field_count; for a one-field kind, index 1 gives an empty name.
std::string_view field_name(ActionKind kind, std::size_t index) {
  return kFieldNames[static_cast<std::size_t>(kind)][index];
}

std::string expected_kinds() {
  std::string list;
  for (std::string_view name : kActionKindNames) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", name);
  }
  return list;
}

// The position in the name list becomes the enum value: "wait" is at index 4, which is
// ActionKind::Wait. The match is exact, so "Wait" is refused.
JsonResult<ActionKind> read_kind(const Json& value) {
  if (!value.is_string()) return wrong_json_type(value, "a string naming the variant");
  const auto& name = value.get_ref<const std::string&>();
  auto found = std::find(kActionKindNames.begin(), kActionKindNames.end(), name);
  if (found == kActionKindNames.end()) {
    return json_refusal(JsonFault::Unexpected,
                        fmt::format("unknown variant `{}`, expected one of {}", name, expected_kinds()));
  }
  return static_cast<ActionKind>(found - kActionKindNames.begin());
}

// Takes [path, content] or an object with these two members. Unlike the action around it, the
// object form refuses unknown members.
JsonResult<ProjectFile> read_project_file(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return json_refusal(JsonFault::Unexpected,
                          fmt::format("invalid length {}, expected a path and a content", value.size()));
    }
    auto path = read_json_string(value[0]);
    if (!path) return json_refusal(path.error().fault, "path: " + path.error().detail, "[0]");
    auto content = read_json_string(value[1]);
    if (!content) return json_refusal(content.error().fault, "content: " + content.error().detail, "[1]");
    return ProjectFile{std::move(*path), std::move(*content)};
  }
  auto object = TRY(StrictObject::read(value, {"path", "content"}, UnknownMembers::Refuse));
  auto path = TRY(object.string("path"));
  auto content = TRY(object.string("content"));
  return ProjectFile{std::move(path), std::move(content)};
}

JsonResult<std::vector<ProjectFile>> read_project_files(const Json& value) {
  if (!value.is_array()) return wrong_json_type(value, "an array");
  std::vector<ProjectFile> files;
  files.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    auto file = read_project_file(value[index]);
    // One bad file refuses the whole list; the index goes into the error so that it points at that
    // file.
    if (!file) return within_element(std::move(file.error()), index, "file");
    files.push_back(std::move(*file));
  }
  return files;
}

// The variant from its field values, one per field in field order.
JsonResult<Action> build_action(ActionKind kind, const std::array<const Json*, 2>& fields) {
  // The readers below note a refusal here and carry on with an empty or zero value, so each case
  // can build its variant in one go. The return at the end drops that variant if anything was
  // noted.
  std::optional<JsonError> refusal;
  const auto note = [&](std::size_t index, JsonError error) {
    // The first refusal wins, which is the one of the earliest field, since the fields are read in
    // order.
    if (!refusal) refusal = within_member(std::move(error), field_name(kind, index)).error();
  };
  const auto text = [&](std::size_t index) -> std::string {
    // The pointer is not checked: the callers must have filled one for each field of the kind.
    auto read = read_json_string(*fields[index]);
    if (!read) note(index, read.error());
    return read ? std::move(*read) : std::string();
  };
  const auto integer32 = [&](std::size_t index) -> std::int32_t {
    auto read = read_json_integer<std::int32_t>(*fields[index]);
    if (!read) note(index, read.error());
    return read.value_or(0);
  };

  Action action;
  switch (kind) {
    case ActionKind::Savetext: {
      // The second field is read even when the name is refused, but the name's refusal is the one
      // reported.
      std::string name = text(0);
      action = Savetext{std::move(name), text(1)};
      break;
    }
    case ActionKind::Openapp: action = Openapp{text(0)}; break;
    case ActionKind::Openurl: action = Openurl{text(0)}; break;
    case ActionKind::Hotkey: action = Hotkey{text(0)}; break;
    case ActionKind::Wait: {
      // Only the JSON type and the 64-bit range count here; the limits on a wait belong to
      // is_action_allowed.
      auto milliseconds = read_json_integer<std::uint64_t>(*fields[0]);
      if (!milliseconds) note(0, milliseconds.error());
      action = Wait{milliseconds.value_or(0)};
      break;
    }
    case ActionKind::Project: {
      std::string name = text(0);
      auto files = read_project_files(*fields[1]);
      if (!files) note(1, files.error());
      // The empty list after a refusal is only a filler, as the noted refusal discards the action.
      action = Project{std::move(name), files ? std::move(*files) : std::vector<ProjectFile>{}};
      break;
    }
    case ActionKind::Click: {
      const std::int32_t x = integer32(0);
      action = Click{x, integer32(1)};
      break;
    }
    case ActionKind::Type: action = Type{text(0)}; break;
    case ActionKind::Scroll: action = Scroll{integer32(0)}; break;
    case ActionKind::Key: action = Key{text(0)}; break;
  }
  if (refusal) return std::unexpected(std::move(*refusal));
  return action;
}

std::unexpected<JsonError> missing_kind() { return json_refusal(JsonFault::Missing, "missing field `kind`", "kind"); }

// In ["click", 3, 4] the size without the kind is 2, the two fields wanted. ["wait"] has 0 of 1
// and is too short; ["wait", 5, 6] has 2 and is too long.
JsonResult<Action> read_array_form(const Json& value) {
  if (value.empty()) return missing_kind();
  auto kind = read_kind(value[0]);
  if (!kind) return json_refusal(kind.error().fault, std::move(kind.error().detail), "[0]");
  const std::size_t wanted = field_count(*kind);
  if (value.size() - 1 < wanted) {
    return json_refusal(JsonFault::Unexpected,
                        fmt::format("invalid length {}: too short for `{}`, expected {} fields", value.size() - 1,
                                    kActionKindNames[static_cast<std::size_t>(*kind)], wanted));
  }
  if (value.size() - 1 > wanted) {
    return json_refusal(JsonFault::Unexpected,
                        fmt::format("invalid length {}: too long for `{}`, expected {} fields", value.size() - 1,
                                    kActionKindNames[static_cast<std::size_t>(*kind)], wanted));
  }
  std::array<const Json*, 2> fields{};
  // Shifted by one, because element 0 is the kind. The pointers stay valid as long as the caller's
  // value does.
  for (std::size_t i = 0; i < wanted; ++i) fields[i] = &value[i + 1];
  return build_action(*kind, fields);
}

JsonResult<Action> read_object_form(const Json& value) {
  std::optional<ActionKind> kind;
  // The kind may come after its fields, as in {"x": 1, "y": 2, "kind": "click"}, so the other
  // members are set aside until it is known which names matter. Pointers are enough, as the value
  // outlives this call.
  std::vector<std::pair<const std::string*, const Json*>> others;
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member.key() != "kind") {
      others.emplace_back(&member.key(), &member.value());
      continue;
    }
    // Tested before the value is read, so a second "kind" is refused even if it repeats the first.
    if (kind) return json_refusal(JsonFault::Repeated, "duplicate field `kind`", "kind");
    kind = TRY(read_kind(member.value()));
  }
  if (!kind) return missing_kind();

  const std::size_t wanted = field_count(*kind);
  std::array<const Json*, 2> fields{};
  for (const auto& [name, member_value] : others) {
    for (std::size_t i = 0; i < wanted; ++i) {
      // A name that matches no field of this kind drops out here: {"kind": "wait", "milliseconds":
      // 500, "x": 1} reads as a plain wait.
      if (*name != field_name(*kind, i)) continue;
      if (fields[i]) return json_refusal(JsonFault::Repeated, fmt::format("duplicate field `{}`", *name), *name);
      fields[i] = member_value;
    }
  }
  // Goes in table order, so {"kind": "click"} reports "x" and not "y". After this loop
  // build_action can follow each pointer it needs.
  for (std::size_t i = 0; i < wanted; ++i) {
    if (!fields[i]) {
      return json_refusal(JsonFault::Missing, fmt::format("missing field `{}`", field_name(*kind, i)),
                          std::string(field_name(*kind, i)));
    }
  }
  return build_action(*kind, fields);
}

}  // namespace

void write_action_json(const Action& action, std::string& out) {
  CompactJsonWriter writer(out);
  write_action_json(action, writer);
}

// The member names are spelled out again below and must match kFieldNames, or the reader would
// refuse what is written here.
void write_action_json(const Action& action, CompactJsonWriter& writer) {
  writer.begin_object();
  json_write_str_field(writer, "kind", action_kind_name(action));
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // A new variant needs a branch of its own: the chain has no final else, so without one it
        // would still compile and write only the kind.
        if constexpr (std::is_same_v<V, Savetext>) {
          json_write_str_field(writer, "name", variant.name);
          json_write_str_field(writer, "content", variant.content);
        } else if constexpr (std::is_same_v<V, Openapp>) {
          json_write_str_field(writer, "app", variant.app);
        } else if constexpr (std::is_same_v<V, Openurl>) {
          json_write_str_field(writer, "url", variant.url);
        } else if constexpr (std::is_same_v<V, Hotkey> || std::is_same_v<V, Key>) {
          // Both variants write the same member, so only "kind" tells them apart.
          json_write_str_field(writer, "key", variant.key);
        } else if constexpr (std::is_same_v<V, Wait>) {
          writer.key("milliseconds");
          writer.unsigned_integer(variant.milliseconds);
        } else if constexpr (std::is_same_v<V, Project>) {
          json_write_str_field(writer, "name", variant.name);
          write_project_files_field(writer, variant.files);
        } else if constexpr (std::is_same_v<V, Click>) {
          writer.key("x");
          writer.integer(variant.x);
          writer.key("y");
          writer.integer(variant.y);
        } else if constexpr (std::is_same_v<V, Type>) {
          json_write_str_field(writer, "text", variant.text);
        } else if constexpr (std::is_same_v<V, Scroll>) {
          writer.key("amount");
          writer.integer(variant.amount);
        }
      },
      action);
  writer.end_object();
}

std::string action_json(const Action& action) {
  std::string out;
  write_action_json(action, out);
  return out;
}

// A bare string is refused, even when it names a kind.
JsonResult<Action> deserialize_action(const Json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return wrong_json_type(value, "an object or an array");
}

}  // namespace dorv
