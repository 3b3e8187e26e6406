/*
 * Turns a picture into a small JPEG and packs picture bytes into multipart forms. The preparation
 * runs from format to header size to pixels, and the first step that fails ends it with its own
 * message. The form builders send nothing; they take over the byte vector and return the parts in
 * order.
 */
#include "bots/profile_photo.h"

#include "common/utf8.h"
#include "images/picture_codec.h"
#include "images/picture_format.h"

namespace dorv {
namespace {

HttpFormPart text_part(std::string name, std::string_view text) {
  return HttpFormPart{.name = std::move(name), .bytes = std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

Result<std::vector<std::uint8_t>> prepare_profile_photo(std::span<const std::uint8_t> picture) {
  const auto format = recognised_picture_format(picture);
  if (!format) return failure("Invalid image format");
  const auto size = read_picture_size(*format, picture);
  if (!size) return failure("Cannot read image dimensions");
  // Checked on the header's size, before any pixels are unpacked. The product is taken in 64 bits:
  // 65,536 × 65,536 would wrap to 0 in 32 bits and pass. 4,000 × 4,000 is exactly the limit and is
  // accepted.
  if (size->width == 0 || size->height == 0 ||
      std::uint64_t{size->width} * std::uint64_t{size->height} > kMaxProfilePixels) {
    return failure("Profile image dimensions are too large");
  }
  auto decoded = decode_picture_rgb(*format, picture);
  if (!decoded) return failure("Cannot decode profile image");
  const RgbPicture fitted = shrink_rgb(*decoded, shrink_to_fit(decoded->size, kProfilePhotoSide));
  auto jpeg = encode_jpeg(fitted, kProfilePhotoQuality);
  if (!jpeg) return failure("Cannot prepare JPG profile photo");
  return std::move(*jpeg);
}

std::vector<HttpFormPart> photo_post_form(std::string_view chat_id, std::string_view caption,
                                          std::string_view file_name, std::vector<std::uint8_t> bytes) {
  std::vector<HttpFormPart> form;
  form.push_back(text_part("chat_id", chat_id));
  form.push_back(text_part("caption", caption));
  form.push_back(HttpFormPart{.name = "photo",
                              .filename = std::string(is_valid_utf8(file_name) ? file_name : "image.png"),
                              .bytes = std::move(bytes)});
  return form;
}

std::vector<HttpFormPart> profile_photo_form(std::vector<std::uint8_t> jpeg) {
  std::vector<HttpFormPart> form;
  form.push_back(text_part("photo", R"({"photo":"attach://picture","type":"static"})"));
  form.push_back(HttpFormPart{
      .name = "picture", .filename = "profile.jpg", .content_type = "image/jpeg", .bytes = std::move(jpeg)});
  return form;
}

}  // namespace dorv
