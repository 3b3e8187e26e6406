// Any attachment: the check gives a block or one of its messages. The first byte chooses the kind
// and how the rest is sent: as Base64 of the bytes (so that the PNG checks and the decoder see
// the data) or as the content text itself (so that the Base64 reader and the text rules do).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "conversation/attachment.h"
#include "fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 8> kMessages = {
    "Invalid attachment name",
    "Image attachment is too large",
    "Invalid image encoding",
    "Only normalized PNG is accepted",
    "Invalid image dimensions",
    "Image could not be decoded",
    "Text attachment exceeds the UTF-8 size limit",
    "Unsupported attachment kind",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t name_length = std::min<std::size_t>(data[1] % 16, size - 2);
  std::string name(reinterpret_cast<const char*>(data + 2), name_length);
  const std::span<const std::uint8_t> rest(data + 2 + name_length, size - 2 - name_length);

  dorv::Attachment attachment;
  attachment.name = std::move(name);
  static constexpr std::array<const char*, 4> kKinds = {"image", "image", "text", "Image"};
  attachment.kind = kKinds[mode & 3];
  attachment.content = (mode & 4) ? std::string(rest.begin(), rest.end()) : dorv::base64_encode(rest);
  attachment.bytes = (mode & 8) ? 4'194'305 : rest.size();
  const std::string content = attachment.content;

  auto checked = dorv::check_attachment(std::move(attachment));
  if (!checked) {
    FUZZ_CHECK(std::find(kMessages.begin(), kMessages.end(), checked.error()) != kMessages.end());
    return 0;
  }
  if (checked->image) FUZZ_CHECK(*checked->image == content);
  return 0;
}
