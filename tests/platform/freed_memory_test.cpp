// What the program's C++ code gives back is cleared: a secret that passed through a growing string,
// a growing vector, or the JSON reader's token buffers (a command message read before anything
// knows which of its values is secret) leaves no run of it in this process's memory once the
// buffers are gone. Each secret is made in place from a masked form, so no plain copy of it stands
// anywhere the test put one.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/message_json.h"
#include "common/secret_string.h"
#include "support/memory_scan.h"

namespace dorv {
namespace {

constexpr unsigned char kMask = 0x3C;
// Longer than any small buffer, so that every container on the way grows on the heap several times.
constexpr std::size_t kLength = 200;

// The secret's bytes, masked: the i-th byte of the secret is masked()[i] ^ kMask.
// A new random one each time.
std::vector<unsigned char> masked_secret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::vector<unsigned char> masked;
  for (std::size_t i = 0; i < kLength; ++i) {
    masked.push_back(static_cast<unsigned char>(kAlphabet[random() % (sizeof kAlphabet - 1)]) ^ kMask);
  }
  return masked;
}

test::MaskedRuns runs_of(const std::vector<unsigned char>& masked) {
  SecretString secret;
  for (unsigned char byte : masked) secret.push_back(static_cast<char>(byte ^ kMask));
  test::MaskedRuns runs;
  runs.add(secret.view());
  return runs;
}

// Runs `pass` on a thread whose stack is unmapped once it ends: the frames the pass ran in (the
// reader's own state among them) go with it, and the search looks at what was given back to the
// allocator, and only that. Answers whether the thread ran.
bool run_on_a_stack_of_its_own(const std::function<void()>& pass) {
  constexpr std::size_t kStack = 1 << 20;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStack);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&pass)) == 0;
  if (started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  munmap(stack, kStack);
  return started;
}

struct PassCase {
  const char* name;
  // Puts the secret through some buffers and lets them go.
  std::function<void(const std::vector<unsigned char>& masked)> pass;
};

const PassCase kPasses[] = {
    {"a string grown a byte at a time",
     [](const std::vector<unsigned char>& masked) {
       std::string text;
       for (unsigned char byte : masked) text.push_back(static_cast<char>(byte ^ kMask));
       ASSERT_EQ(text.size(), kLength);
     }},
    {"a vector grown a byte at a time",
     [](const std::vector<unsigned char>& masked) {
       std::vector<char> bytes;
       for (unsigned char byte : masked) bytes.push_back(static_cast<char>(byte ^ kMask));
       ASSERT_EQ(bytes.size(), kLength);
     }},
    {"a command message read as JSON, its secret taken into a wiping buffer",
     [](const std::vector<unsigned char>& masked) {
       SecretString message;
       message.append(R"({"cmd":"connect_key","args":{"key":")");
       for (unsigned char byte : masked) message.push_back(static_cast<char>(byte ^ kMask));
       message.append(R"(","nickname":""}})");
       auto parsed = parse_message_json(message.view());
       ASSERT_TRUE(parsed.has_value());
       SecretString key = SecretString::take((*parsed)["args"]["key"].get_ref<std::string&>());
       ASSERT_EQ(key.size(), kLength);
     }},
};

TEST(FreedMemory, NoRunOfASecretOutlivesTheBuffersItPassedThrough) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build keeps the sanitizer's own operator delete and its quarantine";
#endif
  for (const PassCase& c : kPasses) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> masked = masked_secret();
    const test::MaskedRuns runs = runs_of(masked);
    ASSERT_TRUE(run_on_a_stack_of_its_own([&] { c.pass(masked); }));
    const std::vector<test::Finding> findings = test::search_memory(getpid(), runs);
    EXPECT_TRUE(findings.empty()) << findings.size() << " copies:\n" << test::describe(findings);
  }
}

// The real program's scan counts as the program's own only the copies in malloc's memory, and
// reports the rest of its process as WebKit's: a copy that the test told apart wrongly would be
// excused, or blamed on the program. One copy kept in each kind of memory while the search runs.
struct PlaceCase {
  const char* name;
  bool malloc_memory;
  std::function<unsigned char*()> take;  // a buffer of at least kLength bytes
  std::function<void(unsigned char*)> give_back;
};

constexpr std::size_t kMapping = 1 << 20;
// Past the largest size malloc would still serve from a heap (its threshold grows up to 32 MiB).
constexpr std::size_t kMappedByMalloc = 40u << 20;

const PlaceCase kPlaces[] = {
    {"a block of the main thread's heap", true, [] { return static_cast<unsigned char*>(std::malloc(kLength)); },
     [](unsigned char* block) { std::free(block); }},
    {"a block of another thread's arena", true,
     [] {
       unsigned char* block = nullptr;
       std::thread([&] { block = static_cast<unsigned char*>(std::malloc(kLength)); }).join();
       return block;
     },
     [](unsigned char* block) { std::free(block); }},
    {"a block malloc mapped on its own", true, [] { return static_cast<unsigned char*>(std::malloc(kMappedByMalloc)); },
     [](unsigned char* block) { std::free(block); }},
    {"a mapping of another allocator", false,
     [] {
       void* mapping = mmap(nullptr, kMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       return mapping == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapping) + kMapping / 2;
     },
     [](unsigned char* inside) { munmap(inside - kMapping / 2, kMapping); }},
};

TEST(FreedMemory, TheSearchTellsMallocsMemoryFromTheRestOfTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build brings an allocator of its own in place of glibc's malloc";
#endif
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> masked = masked_secret();
    const test::MaskedRuns runs = runs_of(masked);
    unsigned char* buffer = c.take();
    ASSERT_NE(buffer, nullptr);
    for (std::size_t i = 0; i < kLength; ++i) buffer[i] = masked[i] ^ kMask;
    const std::vector<test::Finding> findings = test::search_memory(getpid(), runs);
    // Told apart while the buffer is still there: a block malloc mapped goes with its free().
    const bool told_malloc = findings.size() == 1 && test::in_malloc_memory(getpid(), findings[0]);
    explicit_bzero(buffer, kLength);
    c.give_back(buffer);
    ASSERT_EQ(findings.size(), 1u) << test::describe(findings);
    EXPECT_EQ(told_malloc, c.malloc_memory) << test::describe(findings);
  }
}

}  // namespace
}  // namespace dorv
