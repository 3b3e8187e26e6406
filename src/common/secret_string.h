#pragma once
// Text that must not outlive its use in memory: API keys, tokens and the credential blobs made from
// them. Every byte of the buffer (its whole capacity, not only the text) is overwritten with zeros
// before the buffer goes back to the allocator: on destruction, on assignment, on clear() and when
// the buffer grows. A moved-from value hands its buffer over and keeps none. There is no small-string
// buffer inside the object, so no copy of the text can stay behind in a stack frame.
//
// Copies are explicit (clone()); a secret is never duplicated by accident.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dorv {

// Zeros a std::string's whole buffer (every byte up to its capacity), then empties it. For the
// plain strings a secret arrives in (a decoded command argument, a parsed JSON value) before it is
// taken into a SecretString.
template <typename Allocator>
void wipe(std::basic_string<char, std::char_traits<char>, Allocator>& text) noexcept {
  // resize() within the capacity never reallocates, so the zeros land on the buffer in use.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The allocator is a parameter so that tests can watch every buffer as it is given back; the
// program uses SecretString. The allocator must be stateless.
template <typename Allocator = std::allocator<char>>
class BasicSecretString {
  using Traits = std::allocator_traits<Allocator>;
  static_assert(Traits::is_always_equal::value, "a secret's allocator must be stateless");

 public:
  BasicSecretString() noexcept = default;
  explicit BasicSecretString(std::string_view text) { append(text); }

  // Takes the text of a plain string and wipes the string.
  template <typename StringAllocator>
  static BasicSecretString take(std::basic_string<char, std::char_traits<char>, StringAllocator>& source) {
    BasicSecretString secret(source);
    wipe(source);
    return secret;
  }

  BasicSecretString(BasicSecretString&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}

  BasicSecretString& operator=(BasicSecretString&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }

  BasicSecretString(const BasicSecretString&) = delete;
  BasicSecretString& operator=(const BasicSecretString&) = delete;

  ~BasicSecretString() { release(); }

  BasicSecretString clone() const { return BasicSecretString(view()); }

  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
  const char* data() const noexcept { return data_ == nullptr ? "" : data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  // Wipes and gives back the whole buffer.
  void clear() noexcept { release(); }

  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    Allocator allocator;
    char* grown = Traits::allocate(allocator, capacity);
    if (size_ > 0) std::char_traits<char>::copy(grown, data_, size_);
    std::size_t size = size_;
    release();
    data_ = grown;
    size_ = size;
    capacity_ = capacity;
  }

  void append(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > capacity_ - size_) reserve(std::max(size_ + text.size(), capacity_ * 2));
    std::char_traits<char>::copy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }

  void push_back(char c) { append(std::string_view(&c, 1)); }

 private:
  void release() noexcept {
    if (data_ == nullptr) return;
    OPENSSL_cleanse(data_, capacity_);
    Allocator allocator;
    Traits::deallocate(allocator, data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

extern template class BasicSecretString<std::allocator<char>>;
using SecretString = BasicSecretString<>;

}  // namespace dorv
