// The stored form of Credentials, read and written without a stray copy of a token.
//
// The general JSON parser is not used here: its scanner collects every string in a growing buffer
// of its own, so each reallocation would free a prefix of a token unwiped, and its error texts
// quote the input. This reader decodes each string straight into a SecretString reserved at the
// string's full length, skips unknown members without copying them, and fails with fixed texts.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "common/strict_json.h"
#include "common/utf8.h"
#include "social/oauth_store.h"

namespace dorv {
namespace {

constexpr std::string_view kFieldNames[] = {"provider",      "client_id", "client_secret", "access_token",
                                            "refresh_token", "expires",   "account"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);
constexpr std::size_t kExpiresField = 5;

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t index = 0; index < kFieldCount; ++index) {
    if (kFieldNames[index] == name) return index;
  }
  return std::nullopt;
}

class StoredFormReader {
 public:
  explicit StoredFormReader(std::string_view text) : text_(text) {}

  Result<Credentials> read() {
    skip_space();
    if (!take('{')) return failure("expected an object");
    std::optional<SecretString> texts[kFieldCount];
    std::optional<std::uint64_t> expires;

    skip_space();
    if (!take('}')) {
      while (true) {
        skip_space();
        SecretString name;
        if (!string(name)) return failure("expected a member name");
        skip_space();
        if (!take(':')) return failure("expected a colon after a member name");
        skip_space();
        auto index = field_index(name.view());
        if (!index) {
          if (!skip_value(1)) return failure("a member of an unknown name is not JSON");
        } else if (texts[*index] || (*index == kExpiresField && expires)) {
          return failure(fmt::format("duplicate field `{}`", kFieldNames[*index]));
        } else if (*index == kExpiresField) {
          expires = TRY(unsigned_integer());
        } else {
          SecretString value;
          if (!string(value)) return failure(fmt::format("field `{}`: expected a string", kFieldNames[*index]));
          texts[*index] = std::move(value);
        }
        skip_space();
        if (take(',')) continue;
        if (take('}')) break;
        return failure("expected a comma or the end of the object");
      }
    }
    skip_space();
    if (at_ != text_.size()) return failure("text after the object");

    for (std::size_t index = 0; index < kFieldCount; ++index) {
      bool present = index == kExpiresField ? expires.has_value() : texts[index].has_value();
      if (!present) return failure(fmt::format("missing field `{}`", kFieldNames[index]));
    }
    Credentials record;
    record.provider = std::string(texts[0]->view());
    record.client_id = std::string(texts[1]->view());
    record.client_secret = std::move(*texts[2]);
    record.access_token = std::move(*texts[3]);
    record.refresh_token = std::move(*texts[4]);
    record.expires = *expires;
    record.account = std::string(texts[6]->view());
    return record;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  bool take(char c) {
    if (at_end() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  void skip_space() {
    while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  // Four hexadecimal digits of a \u escape.
  std::optional<char32_t> hex_unit() {
    if (text_.size() - at_ < 4) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return value;
  }

  // The bytes from here to the closing quotation mark (or to the end of a string left open).
  std::size_t literal_length() const {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    return std::min(end, text_.size()) - at_;
  }

  // One string, decoded into `out` (nullptr: only checked). A decoded string is never longer than
  // its literal, so reserving the literal's length allocates once.
  bool string(SecretString& out) { return string_into(&out); }
  bool skip_string() { return string_into(nullptr); }

  bool string_into(SecretString* out) {
    if (!take('"')) return false;
    if (out) out->reserve(literal_length());
    while (true) {
      if (at_end()) return false;
      auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') break;
      if (byte < 0x20) return false;
      if (byte != '\\') {
        auto step = utf8_step(text_, at_);
        if (!step.well_formed) return false;
        if (out) out->append(text_.substr(at_, step.length));
        at_ += step.length;
        continue;
      }
      ++at_;
      char escape = peek();
      ++at_;
      char32_t code_point = 0;
      switch (escape) {
        case '"': code_point = '"'; break;
        case '\\': code_point = '\\'; break;
        case '/': code_point = '/'; break;
        case 'b': code_point = '\b'; break;
        case 'f': code_point = '\f'; break;
        case 'n': code_point = '\n'; break;
        case 'r': code_point = '\r'; break;
        case 't': code_point = '\t'; break;
        case 'u': {
          auto unit = hex_unit();
          if (!unit || is_low_surrogate(*unit)) return false;
          code_point = *unit;
          if (is_high_surrogate(*unit)) {
            if (!take('\\') || !take('u')) return false;
            auto low = hex_unit();
            if (!low || !is_low_surrogate(*low)) return false;
            code_point = combine_surrogates(*unit, *low);
          }
          break;
        }
        default: return false;
      }
      if (out) append_utf8(*out, code_point);
    }
    ++at_;  // the closing quotation mark
    return true;
  }

  std::string_view digits() {
    std::size_t start = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return text_.substr(start, at_ - start);
  }

  // A JSON number. `integer_digits` are its digits (after any minus sign) when it is written as an
  // integer, nothing when it has a fraction or an exponent. As the program's JSON reader does, a
  // number too large for a double is refused; one too small for it reads as zero.
  bool number(std::optional<std::string_view>& integer_digits, bool& negative) {
    std::size_t start = at_;
    negative = take('-');
    std::string_view whole = digits();
    if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return false;
    std::string_view fraction;
    if (take('.')) {
      fraction = digits();
      if (fraction.empty()) return false;
    }
    bool has_exponent = peek() == 'e' || peek() == 'E';
    long exponent = 0;
    if (has_exponent) {
      ++at_;
      bool exponent_negative = take('-');
      if (!exponent_negative) take('+');
      std::string_view exponent_digits = digits();
      if (exponent_digits.empty()) return false;
      for (char digit : exponent_digits) exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000L);
      if (exponent_negative) exponent = -exponent;
    }
    if (fraction.empty() && !has_exponent) integer_digits = whole;

    double value = 0;
    auto parsed = std::from_chars(text_.data() + start, text_.data() + at_, value);
    if (parsed.ec == std::errc::result_out_of_range) {
      // Out of range either way: too large when the first significant digit stands left of the
      // decimal point (after the exponent), too small otherwise.
      long lead = 0;
      if (whole != "0") {
        lead = static_cast<long>(whole.size());
      } else {
        auto first = fraction.find_first_not_of('0');
        lead = first == std::string_view::npos ? -1'000'000L : -static_cast<long>(first);
      }
      if (lead + exponent > 0) return false;
    }
    return true;
  }

  Result<std::uint64_t> unsigned_integer() {
    std::optional<std::string_view> digits;
    bool negative = false;
    if (peek() != '-' && !(peek() >= '0' && peek() <= '9')) return failure("field `expires`: expected an integer");
    if (!number(digits, negative)) return failure("field `expires`: not a JSON number");
    if (!digits) return failure("field `expires`: expected an integer, not a fraction or an exponent");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (error != std::errc() || end != digits->data() + digits->size()) {
      return failure("field `expires`: integer out of range");
    }
    // -0 is zero; any other negative number is out of range.
    if (negative && value != 0) return failure("field `expires`: integer out of range");
    return value;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Checks one value of any kind and moves past it, keeping nothing of it. `depth` counts the
  // containers open around it, the record's own object included; as in the program's JSON reader,
  // no more than kMaxJsonDepth may be open at once.
  bool skip_value(std::size_t depth) {
    bool container = peek() == '{' || peek() == '[';
    if (container && depth >= kMaxJsonDepth) return false;
    switch (peek()) {
      case '"': return skip_string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{': {
        ++at_;
        skip_space();
        if (take('}')) return true;
        while (true) {
          skip_space();
          if (!skip_string()) return false;
          skip_space();
          if (!take(':')) return false;
          skip_space();
          if (!skip_value(depth + 1)) return false;
          skip_space();
          if (take(',')) continue;
          return take('}');
        }
      }
      case '[': {
        ++at_;
        skip_space();
        if (take(']')) return true;
        while (true) {
          skip_space();
          if (!skip_value(depth + 1)) return false;
          skip_space();
          if (take(',')) continue;
          return take(']');
        }
      }
      default: {
        std::optional<std::string_view> digits;
        bool negative = false;
        return number(digits, negative);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Result<SecretString> stored_credentials_text(const Credentials& record) {
  // Sized for the worst case (every byte of a value written as a six-byte \u00xx escape, plus 130
  // bytes of names, quotation marks, punctuation and 20 digits) so the buffer never moves: a move
  // would free a copy of the tokens without wiping it.
  std::size_t capacity = 160 + 6 * (record.provider.size() + record.client_id.size() + record.client_secret.size() +
                                    record.access_token.size() + record.refresh_token.size() + record.account.size());
  std::string text;
  text.reserve(capacity);
  CompactJsonWriter writer(text);
  writer.begin_object();
  json_write_str_field(writer, "provider", record.provider);
  json_write_str_field(writer, "client_id", record.client_id);
  json_write_str_field(writer, "client_secret", record.client_secret.view());
  json_write_str_field(writer, "access_token", record.access_token.view());
  json_write_str_field(writer, "refresh_token", record.refresh_token.view());
  writer.key("expires");
  writer.unsigned_integer(record.expires);
  json_write_str_field(writer, "account", record.account);
  writer.end_object();
  bool invalid = writer.wrote_invalid_utf8();
  auto secret = SecretString::take(text);
  if (invalid) return failure("a text field is not valid UTF-8");
  return secret;
}

Result<Credentials> parse_stored_credentials(std::string_view text) { return StoredFormReader(text).read(); }

}  // namespace dorv
