/*
 * Works in one forward pass over the body. The boundary comes from the Content-Type value, and
 * from then on a single offset moves from a part's header lines, over the blank line, to its bytes
 * and the next delimiter. The two helpers read the header lines. Any break in that structure gives
 * nothing for the whole body, so parts already read are dropped. The results own copies of their
 * text and bytes, so they may outlive the body.
 */
#pragma once
// Reads a multipart/form-data body back into its parts, in the order they were sent, the way a
// Bot API server would take an upload apart: for the tests that check what a photo upload holds.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::test {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string bytes;
};

namespace multipart_detail {

// Gives the text between the quotes after `key="`. An empty value comes back as an empty string,
// while a missing key or closing quote gives nothing.
inline std::optional<std::string> quoted_parameter(std::string_view header, std::string_view key) {
  const std::string marker = std::string(key) + "=\"";
  const auto at = header.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto end = header.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(header.substr(start, end - start));
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace multipart_detail

// The parts of `body` sent with the Content-Type `content_type`; nothing when it is not a
// well-formed multipart/form-data body.
inline std::optional<std::vector<FormPart>> parse_multipart_form(std::string_view content_type, std::string_view body) {
  using namespace multipart_detail;
  if (!starts_with_ignoring_case(content_type, "multipart/form-data")) return std::nullopt;
  const auto boundary_at = content_type.find("boundary=");
  if (boundary_at == std::string_view::npos) return std::nullopt;
  std::string boundary(content_type.substr(boundary_at + 9));
  // A quoted boundary loses its quotes: `"abc"` is five characters, of which the middle three are
  // kept.
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::vector<FormPart> parts;
  // Just past the first delimiter and its line break: for the boundary abc the delimiter is --abc,
  // so this is 5 + 2 = 7.
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      const auto line_end = head.find("\r\n");
      // The last header line has no line break within `head`; line_end is then npos and substr
      // takes all that is left.
      const std::string_view line = head.substr(0, line_end);
      if (starts_with_ignoring_case(line, "content-disposition:")) {
        // A missing name becomes "", but a missing filename stays unset, which keeps a plain field
        // distinct from a file with an empty name.
        part.name = quoted_parameter(line, "name").value_or("");
        part.filename = quoted_parameter(line, "filename");
      } else if (starts_with_ignoring_case(line, "content-type:")) {
        std::string_view value = line.substr(13);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        part.content_type = std::string(value);
      }
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    }
    const std::size_t data_start = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the part's
    // bytes; line breaks within the data stay.
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.bytes = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    // Two dashes after the delimiter end the form, and whatever follows them is ignored; a line
    // break there starts another part.
    if (body.substr(at).starts_with("--")) return parts;
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
  }
}

}  // namespace dorv::test
