/*
 * Reads a message in one pass of the library's event parser, which calls a handler for values,
 * keys and brackets. Within the depth limit the handler passes these events to the library's
 * builder, which fills the result; past it, they only keep the depth count and supply the
 * top-level command and id. A repeated member name is noted without stopping the read, so the
 * refusal can still carry a command or id that comes later. The parser's outcome and the handler's
 * flags then decide between the value and a refusal.
 */
#include "common/message_json.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/quoted_name.h"

namespace dorv {
namespace {

// The library's own value builder, fed only while the nesting stays within the limit. Past it the
// builder is left alone, and the rest of the text is only checked for being JSON and read for the
// top-level "cmd" and "id", so that the refusal can name them.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The builder writes into root by reference, so root must outlive this object.
  explicit BoundedBuilder(Json& root) : builder_(root, /*allow_exceptions=*/false) {}

  bool null() {
    top_level_scalar(Json(nullptr));
    return building() ? builder_.null() : true;
  }
  bool boolean(bool value) {
    // A boolean is not kept as an id: it only uses up the pending member name and leaves
    // refusal_.id as it was.
    if (depth_ == 1) member_ = Member::Other;
    return building() ? builder_.boolean(value) : true;
  }
  bool number_integer(number_integer_t value) {
    top_level_scalar(Json(value));
    return building() ? builder_.number_integer(value) : true;
  }
  bool number_unsigned(number_unsigned_t value) {
    top_level_scalar(Json(value));
    return building() ? builder_.number_unsigned(value) : true;
  }
  bool number_float(number_float_t value, const string_t& text) {
    top_level_scalar(Json(value));
    return building() ? builder_.number_float(value, text) : true;
  }
  bool string(string_t& value) {
    // Depth 1 is the outermost object. In {"cmd":"a","x":{"cmd":"b"}} the inner string arrives at
    // depth 2, so the command stays "a".
    if (depth_ == 1 && member_ == Member::Command) refusal_.command = value;
    if (depth_ == 1 && member_ == Member::Id) refusal_.id = value;
    if (depth_ == 1) member_ = Member::Other;
    return building() ? builder_.string(value) : true;
  }
  bool binary(binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t size) {
    open();
    // Tests the depth, as end_object does, and not building(): once a too-deep part has closed,
    // depth_ is back within the limit while too_deep_ stays set, and pushes and pops must still
    // pair up.
    if (depth_ <= kMaxMessageDepth) names_.emplace_back();
    return building() ? builder_.start_object(size) : true;
  }
  bool start_array(std::size_t size) {
    open();
    return building() ? builder_.start_array(size) : true;
  }
  bool end_object() {
    if (depth_ <= kMaxMessageDepth) names_.pop_back();
    return close([&] { return builder_.end_object(); });
  }
  bool end_array() {
    return close([&] { return builder_.end_array(); });
  }

  bool key(string_t& name) {
    if (depth_ == 1) member_ = name == "cmd" ? Member::Command : name == "id" ? Member::Id : Member::Other;
    // Each open object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} records "a".
    // Later repeats do not replace the first.
    if (depth_ <= kMaxMessageDepth && !names_.back().insert(name).second && !repeated_) repeated_ = name;
    return building() ? builder_.key(name) : true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    parse_failed_ = true;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::optional<std::string>& repeated() const { return repeated_; }
  bool parse_failed() const { return parse_failed_; }
  MessageRefusal take_refusal() { return std::move(refusal_); }

 private:
  enum class Member { Other, Command, Id };

  bool building() const { return !too_deep_; }

  void top_level_scalar(Json value) {
    if (depth_ == 1 && member_ == Member::Id) refusal_.id = std::move(value);
    if (depth_ == 1) member_ = Member::Other;
  }

  // A container given as cmd or id clears the pending name, so nothing inside it is taken for that
  // member. Level 128 is still built; level 129 sets too_deep_, which is never reset.
  void open() {
    if (depth_ == 1) member_ = Member::Other;
    ++depth_;
    if (depth_ > kMaxMessageDepth) too_deep_ = true;
  }

  // The builder was not told of levels opened past the limit, so from then on it is not told of
  // any end either; only the count goes down.
  template <typename End>
  bool close(End end) {
    const bool was_building = building();
    --depth_;
    return was_building ? end() : true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t depth_ = 0;
  Member member_ = Member::Other;
  bool too_deep_ = false;
  bool parse_failed_ = false;
  // The member names of each object open within the depth limit, and the first name met twice in
  // one object: the rest of the program reads a message's members by name, which would silently
  // take one of the two values.
  std::vector<std::unordered_set<std::string>> names_;
  std::optional<std::string> repeated_;
  MessageRefusal refusal_;
};

}  // namespace

Fallible<Json, MessageRefusal> parse_message_json(std::string_view text) {
  Json root;
  BoundedBuilder builder(root);
  bool parsed = false;
  // An exception thrown while a value is built, such as std::bad_alloc, ends as the same refusal
  // as broken JSON.
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    parsed = false;
  }
  // Broken JSON outranks the other reasons, and its refusal is blank even when a command was
  // already read.
  if (!parsed || builder.parse_failed()) return std::unexpected(MessageRefusal{});
  // Tested before the repeated name, so a message with both faults is reported as too deep. The
  // root is incomplete here and is dropped.
  if (builder.too_deep()) {
    MessageRefusal refusal = builder.take_refusal();
    refusal.reason = MessageRefusal::Reason::TooDeep;
    return std::unexpected(std::move(refusal));
  }
  if (builder.repeated()) {
    MessageRefusal refusal = builder.take_refusal();
    refusal.reason = MessageRefusal::Reason::Repeated;
    refusal.member = *builder.repeated();
    return std::unexpected(std::move(refusal));
  }
  return root;
}

std::string too_deep_message(std::string_view command) {
  if (command.empty()) {
    return fmt::format("The message is nested too deeply: more than {} levels of arrays and objects.",
                       kMaxMessageDepth);
  }
  return fmt::format(
      "The arguments of the command `{}` are nested too deeply: more than {} levels of arrays "
      "and objects.",
      quoted_name(command), kMaxMessageDepth);
}

// Expects TooDeep or Repeated: every reason other than TooDeep gets the repeated-member wording,
// so a caller must answer NotJson itself.
std::string refusal_message(const MessageRefusal& refusal) {
  if (refusal.reason == MessageRefusal::Reason::TooDeep) return too_deep_message(refusal.command);
  if (refusal.command.empty()) {
    return fmt::format("The message names the member `{}` twice in one object.", quoted_name(refusal.member));
  }
  return fmt::format("The arguments of the command `{}` name the member `{}` twice in one object.",
                     quoted_name(refusal.command), quoted_name(refusal.member));
}

}  // namespace dorv
