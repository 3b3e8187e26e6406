#include "common/strict_json.h"

#include "common/utf8.h"

#include <charconv>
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

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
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

// ---- writing -----------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.substr(plain_from));
  out.push_back('"');
}

void CompactJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (container_empty_.empty()) return;
  if (!container_empty_.back()) out_.push_back(',');
  container_empty_.back() = false;
}

void CompactJsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  container_empty_.push_back(true);
}

void CompactJsonWriter::end_object() {
  out_.push_back('}');
  container_empty_.pop_back();
}

void CompactJsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  container_empty_.push_back(true);
}

void CompactJsonWriter::end_array() {
  out_.push_back(']');
  container_empty_.pop_back();
}

void CompactJsonWriter::key(std::string_view name) {
  before_value();
  if (!is_valid_utf8(name)) wrote_invalid_utf8_ = true;
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void CompactJsonWriter::string(std::string_view text) {
  before_value();
  if (!is_valid_utf8(text)) wrote_invalid_utf8_ = true;
  append_json_string(out_, text);
}

void CompactJsonWriter::integer(std::int64_t number) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void CompactJsonWriter::unsigned_integer(std::uint64_t number) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void CompactJsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void CompactJsonWriter::null() {
  before_value();
  out_.append("null");
}

void CompactJsonWriter::value(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto member = json.begin(); member != json.end(); ++member) {
        key(member.key());
        value(member.value());
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const Json& element : json) value(element);
      end_array();
      return;
    case Json::value_t::string: string(json.get_ref<const std::string&>()); return;
    case Json::value_t::number_integer: integer(json.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: unsigned_integer(json.get<std::uint64_t>()); return;
    case Json::value_t::number_float:
      // The shortest text that reads back as the same double.
      before_value();
      out_.append(json.dump());
      return;
    case Json::value_t::boolean: boolean(json.get<bool>()); return;
    default: null(); return;
  }
}

void json_write_str_field(CompactJsonWriter& writer, std::string_view name, std::string_view value) {
  writer.key(name);
  writer.string(value);
}

void write_draft_field(CompactJsonWriter& writer, const TextMap& draft) {
  writer.key("draft");
  writer.begin_object();
  for (const auto& [name, value] : draft) json_write_str_field(writer, name, value);
  writer.end_object();
}


}  // namespace dorv
