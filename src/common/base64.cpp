/*
 * Converts between bytes and Base64 text with OpenSSL, sizing each buffer for the largest result
 * and then cutting it to the length reported.
 */
#include "common/base64.h"

#include <openssl/evp.h>

#include <memory>

namespace dorv {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 8. The closing NUL that
  // OpenSSL adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), &EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  EVP_DecodeInit(ctx.get());
  int written = 0;
  // Zero means the end of the data was reached, so only a negative result is a failure.
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_DecodeFinal(ctx.get(), out.data() + written, &tail) < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace dorv
