#pragma once
// The one file a request may attach, and the check that turns it into a block of prompt text and,
// for a picture, an image that travels with the model request. Its content is data, never
// instructions: the blocks say so in their own words.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// The largest picture file a request may attach, in bytes (the size the front-end declares); a
// picture dropped onto the window is held to the same limit before it is read.
inline constexpr std::uint64_t kMaxImageBytes = 4'194'304;
// The largest text file, in bytes, likewise.
inline constexpr std::uint64_t kMaxTextBytes = 16'000;

struct Attachment {
  std::string name;         // shown to the model
  std::string kind;         // "text" or "image"
  std::string content;      // the text itself, or the PNG file as standard Base64
  std::uint64_t bytes = 0;  // the size the front-end declares; only the limits read it

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// The `attachment` argument of the ask command: absent or null is none; otherwise an object with
// the members name, kind, content (strings) and bytes (an unsigned integer). The failure is the
// argument message of the command layer.
Result<std::optional<Attachment>> decode_attachments_arg(const Json* value);

struct AttachmentContext {
  std::string block;                 // prompt text; empty without an attachment
  std::optional<std::string> image;  // Base64 PNG for the model request
};

// Checks the attachment and builds its prompt block, or fails with one user-facing message. The
// image's Base64 text moves into the result.
Result<AttachmentContext> check_attachment(std::optional<Attachment> attachment);

}  // namespace dorv
