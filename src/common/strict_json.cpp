#include "common/strict_json.h"

#include <unordered_set>

namespace dorv {

namespace {

using Members = Json::object_t;
// The member list under the ordered map, where a repeated name can stand as a member of its own.
using MemberList = Json::object_t::Container;

// Builds the value from the parser's events. Containers are filled in place through the stack of
// open ones; only the innermost open container grows, so the pointers held stay valid.
class StrictDomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictDomBuilder(DuplicateMembers duplicates) : duplicates_(duplicates) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& /*value*/) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (duplicates_ == DuplicateMembers::Refuse && !names_.back().insert(name).second) {
      return refuse(fmt::format("duplicate member `{}`", name));
    }
    MemberList& members = open_.back()->get_ref<Members&>();
    members.emplace_back(std::move(name), nullptr);
    member_value_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& error) {
    return refuse(error.what());
  }

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  // Places a complete value where the parser is: the root, the next array element or the value of
  // the member just named.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_value_ = std::move(value);
    return member_value_;
  }

  bool open(Json container) {
    if (open_.size() >= kMaxJsonDepth) {
      return refuse(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
    }
    open_.push_back(place(std::move(container)));
    if (duplicates_ == DuplicateMembers::Refuse) names_.emplace_back();
    return true;
  }

  bool close() {
    if (duplicates_ == DuplicateMembers::Refuse) names_.pop_back();
    open_.pop_back();
    return true;
  }

  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  DuplicateMembers duplicates_;
  Json root_;
  std::vector<Json*> open_;
  Json* member_value_ = nullptr;
  std::vector<std::unordered_set<std::string>> names_;  // per open container, with Refuse only
  std::string error_;
};

}  // namespace

JsonResult<Json> parse_json_strict(std::string_view text, DuplicateMembers duplicates) {
  // The parser underneath skips a leading byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return json_refusal(JsonFault::NotJson, "a byte-order mark is not JSON");
  StrictDomBuilder builder(duplicates);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& error) {
    return json_refusal(JsonFault::NotJson, error.what());
  }
  if (!parsed) {
    return json_refusal(JsonFault::NotJson, builder.error().empty() ? std::string("not JSON") : builder.error());
  }
  return builder.take_root();
}

}  // namespace dorv
