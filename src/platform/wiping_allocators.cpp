#include "platform/wiping_allocators.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dorv {

// glibc knows each block's usable size, so the whole block is cleared, not only what was asked for.
void clear_and_free(void* block) noexcept {
  if (block == nullptr) return;
  OPENSSL_cleanse(block, malloc_usable_size(block));
  std::free(block);
}

namespace {

// realloc may move a block and free the old one, or shrink it in place and free its tail, without
// clearing either: always move to a new block and clear the old one whole.
void* clear_and_realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    clear_and_free(block);
    return nullptr;
  }
  const std::size_t old_size = malloc_usable_size(block);
  if (size <= old_size && size > old_size / 2) return block;  // a block that still fits keeps its place
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays valid, as realloc promises
  std::memcpy(moved, block, size < old_size ? size : old_size);
  clear_and_free(block);
  return moved;
}

void* curl_malloc(std::size_t size) { return std::malloc(size); }
void curl_free(void* block) { clear_and_free(block); }
void* curl_realloc(void* block, std::size_t size) { return clear_and_realloc(block, size); }
void* curl_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
char* curl_strdup(const char* text) {
  const std::size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

void* crypto_malloc(std::size_t size, const char*, int) { return std::malloc(size); }
void* crypto_realloc(void* block, std::size_t size, const char*, int) { return clear_and_realloc(block, size); }
void crypto_free(void* block, const char*, int) { clear_and_free(block); }

std::once_flag installed_once;
bool crypto_installed = false;
bool curl_initialised = false;

}  // namespace

bool install_wiping_allocators() {
  std::call_once(installed_once, [] {
    crypto_installed = CRYPTO_set_mem_functions(&crypto_malloc, &crypto_realloc, &crypto_free) == 1;
    curl_initialised = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_malloc, &curl_free, &curl_realloc, &curl_strdup,
                                            &curl_calloc) == CURLE_OK;
  });
  return crypto_installed;
}

bool curl_initialised_with_wiping_allocators() {
  install_wiping_allocators();
  return curl_initialised;
}

}  // namespace dorv
