#include "shell/webkit/page_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

#include "common/base64.h"

namespace dorv::shell {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

PageSeal new_page_seal() {
  PageSeal seal;
  if (RAND_bytes(seal.key.data(), static_cast<int>(seal.key.size())) != 1) std::abort();
  return seal;
}

std::string page_seal_text(const PageSeal& seal) { return base64_encode(seal.key); }

std::optional<SecretString> open_page_message(std::string_view posted, const PageSeal& seal) {
  const auto bytes = base64_decode(posted);
  if (!bytes || bytes->size() < kNonce + kTag) return std::nullopt;
  const std::span<const std::uint8_t> nonce(bytes->data(), kNonce);
  const std::span<const std::uint8_t> sealed(bytes->data() + kNonce, bytes->size() - kNonce - kTag);
  std::array<std::uint8_t, kTag> tag{};
  std::copy_n(bytes->data() + bytes->size() - kTag, kTag, tag.begin());

  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, seal.key.data(), nonce.data()) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1) {
    return std::nullopt;
  }
  SecretString text;
  text.reserve(sealed.size());
  // Opened a piece at a time into a buffer that is cleared at the end, so that no open text is left
  // anywhere but in `text`.
  std::array<unsigned char, 4096> piece{};
  bool opened = true;
  for (std::size_t at = 0; at < sealed.size() && opened; at += piece.size()) {
    const int size = static_cast<int>(std::min(piece.size(), sealed.size() - at));
    int written = 0;
    opened = EVP_DecryptUpdate(context.get(), piece.data(), &written, sealed.data() + at, size) == 1;
    if (opened) text.append(std::string_view(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(written)));
  }
  int written = 0;
  opened = opened && EVP_DecryptFinal_ex(context.get(), piece.data(), &written) == 1;
  OPENSSL_cleanse(piece.data(), piece.size());
  // Text that fails its tag is not the bridge's; what was opened of it goes (wiped) with `text`.
  if (!opened) return std::nullopt;
  return text;
}

}  // namespace dorv::shell
