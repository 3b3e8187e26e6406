#pragma once
// A generated picture made into a bot's profile photo: a JPEG of at most 1,024 × 1,024 pixels, and
// the two multipart forms a picture travels to a Bot API in.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/http_client.h"

namespace dorv {

// The largest file either upload takes.
inline constexpr std::size_t kMaxPhotoFileBytes = 10'000'000;
// The most pixels a profile picture may have before it is decoded.
inline constexpr std::uint64_t kMaxProfilePixels = 16'000'000;
inline constexpr std::uint32_t kProfilePhotoSide = 1024;
inline constexpr int kProfilePhotoQuality = 90;

// Recognises, measures (header only, refused when zero or too many pixels), decodes, shrinks to fit,
// drops any alpha and encodes as JPEG. Fails with "Invalid image format", "Cannot read image
// dimensions", "Profile image dimensions are too large", "Cannot decode profile image" or "Cannot
// prepare JPG profile photo".
Result<std::vector<std::uint8_t>> prepare_profile_photo(std::span<const std::uint8_t> picture);

// The post form: chat_id, caption (even when empty), then the file's bytes unchanged under its own
// name when that is UTF-8, else "image.png", with no content type.
std::vector<HttpFormPart> photo_post_form(std::string_view chat_id, std::string_view caption,
                                          std::string_view file_name, std::vector<std::uint8_t> bytes);

// The profile form: the attachment reference, then the JPEG as "profile.jpg".
std::vector<HttpFormPart> profile_photo_form(std::vector<std::uint8_t> jpeg);

}  // namespace dorv
