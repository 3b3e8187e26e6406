// Opening the page's sealed messages: only the whole message, sealed with the view's own key and
// left as it was, opens; anything else is not the bridge's. The sealing here is what the bridge's
// WebCrypto call does (AES-256-GCM, a 12-byte nonce, the 16-byte tag after the ciphertext); the
// window tests send real ones from the page.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "shell/webkit/page_seal.h"

namespace dorv::shell {
namespace {

// nonce || ciphertext || tag
std::vector<std::uint8_t> seal_bytes(std::string_view text, const PageSeal& seal) {
  std::vector<std::uint8_t> out(12 + text.size() + 16);
  EXPECT_EQ(RAND_bytes(out.data(), 12), 1);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, seal.key.data(), out.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data() + 12, &written, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(context.get(), out.data() + 12 + written, &written), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + text.size()), 1);
  return out;
}

constexpr std::string_view kMessage = R"({"cmd":"connect_key","args":{"key":"gsk_sealed","nickname":""}})";

TEST(PageSeal, TheViewsOwnSealOpensToTheWholeMessage) {
  const PageSeal seal = new_page_seal();
  auto opened = open_page_message(base64_encode(seal_bytes(kMessage, seal)), seal);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->view(), kMessage);
  // The key the bridge is given is the same key.
  EXPECT_EQ(base64_decode(page_seal_text(seal)), std::vector<std::uint8_t>(seal.key.begin(), seal.key.end()));
  // An empty message has a seal too.
  auto empty = open_page_message(base64_encode(seal_bytes("", seal)), seal);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

struct Spoilt {
  const char* name;
  std::function<std::string(std::vector<std::uint8_t> sealed)> posted;
};

TEST(PageSeal, WhatWasNotSealedWithTheViewsKeyAsItIsDoesNotOpen) {
  const PageSeal seal = new_page_seal();
  const PageSeal other = new_page_seal();
  const Spoilt cases[] = {
      {"another view's key", [&](auto) { return base64_encode(seal_bytes(kMessage, other)); }},
      {"a byte of the text changed", [](auto sealed) { sealed[20] ^= 1; return base64_encode(sealed); }},
      {"a byte of the nonce changed", [](auto sealed) { sealed[0] ^= 1; return base64_encode(sealed); }},
      {"a byte of the tag changed", [](auto sealed) { sealed.back() ^= 1; return base64_encode(sealed); }},
      {"the tag cut off", [](auto sealed) { sealed.resize(sealed.size() - 16); return base64_encode(sealed); }},
      {"shorter than a nonce and a tag", [](auto sealed) { sealed.resize(27); return base64_encode(sealed); }},
      {"the plain message", [](auto) { return std::string(kMessage); }},
      {"nothing", [](auto) { return std::string(); }},
  };
  for (const Spoilt& c : cases) {
    EXPECT_FALSE(open_page_message(c.posted(seal_bytes(kMessage, seal)), seal).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace dorv::shell
