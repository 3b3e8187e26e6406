// A secret's buffers are zero when they go back to the allocator, on every path. The allocator
// below looks at each buffer as it is handed back, while it still belongs to the program.
#include "common/secret_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace dorv {
namespace {

// Runs a BasicSecretString through destruction, clearing, growth, moves, cloning and taking over a
// string, and looks at the memory each path gives back. The allocator notes one Release per buffer
// in the shared list, and the table test empties that list, runs a path and compares the list with
// the sizes expected. Each path is a lambda, so its locals are destroyed and their buffers noted
// before the comparison starts.
struct Release {
  std::size_t size;
  bool zeroed;
};
// Global because containers hold their own copies of the allocator, which has no state to note
// anything in. The list itself uses the standard allocator, so adding to it notes nothing.
std::vector<Release> releases;

template <typename T>
struct WatchingAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  WatchingAllocator() = default;
  // Allocators must convert between element types, since a container may rebind the one it was
  // given.
  template <typename U>
  WatchingAllocator(const WatchingAllocator<U>&) {}

  // Fresh buffers are filled with a pattern, so a byte the wipe misses cannot pass for zero.
  T* allocate(std::size_t count) {
    T* buffer = std::allocator<T>().allocate(count);
    std::memset(static_cast<void*>(buffer), 0xA5, count * sizeof(T));
    return buffer;
  }
  void deallocate(T* buffer, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    // Reads all `count` elements, so spare capacity is checked as well as the text. This has to
    // come before the buffer is freed, as reading it afterwards would be undefined.
    releases.push_back(
        {count * sizeof(T), std::all_of(bytes, bytes + count * sizeof(T), [](auto b) { return b == 0; })});
    std::allocator<T>().deallocate(buffer, count);
  }
  friend bool operator==(const WatchingAllocator&, const WatchingAllocator&) { return true; }
};

using WatchedSecret = BasicSecretString<WatchingAllocator<char>>;
using WatchedString = std::basic_string<char, std::char_traits<char>, WatchingAllocator<char>>;

static_assert(!std::is_copy_constructible_v<SecretString> && !std::is_copy_assignable_v<SecretString>,
              "a secret is copied only with clone()");
static_assert(std::is_nothrow_move_constructible_v<SecretString> && std::is_nothrow_move_assignable_v<SecretString>);

constexpr std::string_view kKey = "sk-live-0123456789abcdefghijklmnopqrstuvwxyz";

TEST(SecretString, EveryReleasedBufferIsZeroedOverItsWholeCapacity) {
  struct Path {
    const char* name;
    std::function<void()> run;
    // Lower bounds for the sizes, but the number of entries must match exactly.
    std::vector<std::size_t> released_sizes;  // in order
  };
  const Path paths[] = {
      {"destruction", [] { WatchedSecret secret(kKey); }, {kKey.size()}},
      {"destruction with spare capacity (beyond the text)",
       [] {
         // 256 bytes are reserved before the 44 of the key go in, so the append needs no second
         // buffer and one release is expected.
         WatchedSecret secret;
         secret.reserve(256);
         secret.append(kKey);
       },
       {256}},
      {"clear",
       [] {
         WatchedSecret secret(kKey);
         secret.clear();
         EXPECT_TRUE(secret.empty());
         EXPECT_EQ(secret.capacity(), 0u);
         releases.push_back({0, false});  // marks the moment of clear()
       },
       {kKey.size(), 0}},
      {"growth leaves no copy in the old buffer",
       [] {
         // The key fills 44 bytes and the append needs 88, so the old buffer is released during
         // growth and the new one at the end of the scope.
         WatchedSecret secret(kKey);
         secret.append(kKey);
       },
       {kKey.size(), 2 * kKey.size()}},
      {"move assignment over a held secret",
       [] {
         WatchedSecret target(std::string(100, 'o'));
         WatchedSecret source(kKey);
         target = std::move(source);
         EXPECT_EQ(target.view(), kKey);
       },
       {100, kKey.size()}},
      {"move construction hands the buffer over",
       [] {
         WatchedSecret source(kKey);
         WatchedSecret target(std::move(source));
         EXPECT_TRUE(source.empty());
         EXPECT_EQ(source.capacity(), 0u);
         EXPECT_EQ(target.view(), kKey);
       },
       {kKey.size()}},
      {"clone is a second buffer",
       [] {
         WatchedSecret secret(kKey);
         WatchedSecret copy = secret.clone();
         EXPECT_EQ(copy.view(), secret.view());
       },
       {kKey.size(), kKey.size()}},
      {"taking a plain string wipes the string",
       [] {
         // Locals die in reverse order: the secret's buffer comes first, then the string's, which
         // take() has emptied but left allocated. The string also needs room for its terminator,
         // so its buffer is larger than 200.
         WatchedString received;
         received.reserve(200);
         received.append(kKey);
         auto secret = WatchedSecret::take(received);
         EXPECT_TRUE(received.empty());
         EXPECT_EQ(secret.view(), kKey);
       },
       {kKey.size(), 200}},  // the secret, then the string with its spare capacity
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    releases.clear();
    path.run();
    // Must stop the test on a mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(releases.size(), path.released_sizes.size());
    for (std::size_t i = 0; i < releases.size(); ++i) {
      if (releases[i].size == 0) continue;  // a marker, not a buffer
      EXPECT_TRUE(releases[i].zeroed) << "buffer " << i;
      EXPECT_GE(releases[i].size, path.released_sizes[i]) << "buffer " << i;
    }
  }
}

TEST(SecretString, KeepsEveryByteOfTheText) {
  // The length is given because the constructor without one would stop at the embedded NUL.
  const std::string text("a\0b\xFF", 4);
  SecretString secret(text);
  EXPECT_EQ(secret.view(), text);
  secret.push_back('\0');
  EXPECT_EQ(secret.size(), 5u);
  EXPECT_EQ(SecretString().view(), "");
}

}  // namespace
}  // namespace dorv
