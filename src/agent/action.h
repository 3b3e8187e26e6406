#pragma once
// The one vocabulary in which a model asks the program to act outside the conversation. Every road
// that carries an action uses it: the project proposal, the desktop step, the repeat guard, the
// paused task, the approvals, the allow-list and the executors. Its compact JSON text is also its
// identity: the same action always writes the same bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/compact_json_writer.h"
#include "common/json.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "workbench/project_rules.h"

namespace dorv {

// The variants, with their fields in the order of their JSON form.
namespace actions {

struct Savetext {  // a new plain-text file in Downloads
  std::string name;
  std::string content;
  friend bool operator==(const Savetext&, const Savetext&) = default;
};
struct Openapp {  // one of the allowed applications
  std::string app;
  friend bool operator==(const Openapp&, const Openapp&) = default;
};
struct Openurl {  // an https address
  std::string url;
  friend bool operator==(const Openurl&, const Openurl&) = default;
};
struct Hotkey {  // one shortcut of a fixed list, such as CTRL+S
  std::string key;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};
struct Wait {
  std::uint64_t milliseconds = 0;
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Project {  // a small website project
  std::string name;
  std::vector<ProjectFile> files;
  friend bool operator==(const Project&, const Project&) = default;
};
// As the model sends it, a point of the image or grid it was shown; once the agent loop has
// converted it, an offset in pixels of the captured screen area.
struct Click {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Type {  // text typed into the focused window
  std::string text;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Scroll {  // mouse-wheel notches
  std::int32_t amount = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Key {  // one named key of a fixed list
  std::string key;
  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace actions

// The variant order is fixed: it is the order of the kind names below.
using Action = std::variant<actions::Savetext, actions::Openapp, actions::Openurl, actions::Hotkey, actions::Wait,
                            actions::Project, actions::Click, actions::Type, actions::Scroll, actions::Key>;

enum class ActionKind { Savetext, Openapp, Openurl, Hotkey, Wait, Project, Click, Type, Scroll, Key };

inline constexpr std::array<std::string_view, 10> kActionKindNames = {
    "savetext", "openapp", "openurl", "hotkey", "wait", "project", "click", "type", "scroll", "key"};

inline ActionKind action_kind(const Action& action) { return static_cast<ActionKind>(action.index()); }
inline std::string_view action_kind_name(const Action& action) { return kActionKindNames[action.index()]; }

// Appends the compact JSON object of the action: "kind" first, then the fields in order.
void write_action_json(const Action& action, std::string& out);
// The same as a value of an enclosing object or array.
void write_action_json(const Action& action, CompactJsonWriter& writer);
std::string action_json(const Action& action);

// The strict reader: an object ({"kind": ..., fields by name}, other names ignored, "kind"
// anywhere) or an array ([kind, fields in order]). Nothing of a refused action survives; callers
// answer a sentence of their own for the refusal.
JsonResult<Action> deserialize_action(const Json& value);

// A deep copy, for an action that is both kept and handed on.
inline Action clone_action(const Action& action) { return action; }

}  // namespace dorv
