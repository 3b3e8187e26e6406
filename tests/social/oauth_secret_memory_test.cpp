// No copy of a token outlives its use: while an OAuth operation runs, every buffer the program
// gives back to the C++ allocator is searched for the tokens (as UTF-8 and as the store's UTF-16)
// before it is freed. A copy found there was released without being wiped.
//
// The search replaces the global operator delete of this test program, so it is left out of
// sanitizer builds, whose allocator must see every free itself.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "social/oauth_store.h"
#include "support/memory_credential_store.h"
#include "vault/credential_vault.h"

#if defined(__SANITIZE_ADDRESS__)
#define DORV_WATCH_FREED_MEMORY 0
#else
#define DORV_WATCH_FREED_MEMORY 1
#endif

namespace {

// What the replaced operator delete looks for. Set only while no search runs.
std::vector<std::string> sought;
std::atomic<bool> searching = false;
std::atomic<int> copies_found = 0;

}  // namespace

#if DORV_WATCH_FREED_MEMORY
// The library's array forms of delete end in these two.
void operator delete(void* block) noexcept {
  if (block != nullptr && searching.load(std::memory_order_relaxed)) {
    const auto* bytes = static_cast<const char*>(block);
    std::size_t size = malloc_usable_size(block);
    for (const auto& needle : sought) {
      if (needle.size() <= size && memmem(bytes, size, needle.data(), needle.size()) != nullptr) ++copies_found;
    }
  }
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#endif

namespace dorv {
namespace {

// Each token long enough that a growing buffer would be moved several times while holding it, and
// the three short enough that the record fits the store.
std::string token(std::string_view marker) {
  std::string text(marker);
  while (text.size() < 300) text += "-0123456789abcdef";
  return text;
}

std::string utf16le(std::string_view ascii) {
  std::string blob;
  for (char c : ascii) blob += {c, '\0'};
  return blob;
}

class FreedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DORV_WATCH_FREED_MEMORY) GTEST_SKIP() << "the sanitizers' allocator sees every free";
    sought.clear();
    for (auto marker : {"Zq7access", "Zq7refresh", "Zq7secret"}) {
      std::string prefix = token(marker).substr(0, 16);
      sought.push_back(prefix);
      sought.push_back(utf16le(prefix));
    }
  }

  Credentials record(std::string provider) const {
    Credentials credentials;
    credentials.provider = std::move(provider);
    credentials.client_id = "client";
    credentials.client_secret = SecretString(token("Zq7secret"));
    credentials.access_token = SecretString(token("Zq7access"));
    credentials.refresh_token = SecretString(token("Zq7refresh"));
    credentials.expires = 1767225600000;
    credentials.account = "dorv_dev";
    return credentials;
  }

  // Runs the operation with the search on; the copies of a token freed unwiped meanwhile.
  template <typename Operation>
  int copies_freed_during(Operation operation) {
    copies_found = 0;
    searching = true;
    operation();
    searching = false;
    return copies_found.load();
  }

  test::MemoryCredentialStore store_;
};

TEST_F(FreedMemoryTest, StoringReadingAndListingLeaveNoTokenInFreedMemory) {
  auto x = record("x");
  auto youtube = record("youtube");
  EXPECT_EQ(copies_freed_during([&] { ASSERT_TRUE(store_oauth_credentials(store_, x)); }), 0) << "storing";
  ASSERT_TRUE(store_oauth_credentials(store_, youtube));
  EXPECT_EQ(copies_freed_during([&] {
              auto loaded = load_oauth_credentials(store_, "x");
              ASSERT_TRUE(loaded) << loaded.error();
              EXPECT_EQ(loaded->access_token.view(), x.access_token.view());
            }),
            0)
      << "loading";
  EXPECT_EQ(copies_freed_during([&] { EXPECT_EQ(list_oauth_accounts(store_).size(), 2u); }), 0) << "listing";
  EXPECT_EQ(copies_freed_during([&] { EXPECT_EQ(oauth_connections(store_).size(), 2u); }), 0) << "the command";
}

TEST_F(FreedMemoryTest, ARecordRefusedAfterItsTokensWereReadLeavesNoneBehind) {
  // Every token is decoded before the reader finds the account missing.
  std::string text = std::string(stored_credentials_text(record("x"))->view());
  text.erase(text.find(",\"account\""));
  text += "}";
  ASSERT_TRUE(write_secret(store_, credential_service::kOAuth, "x", text));
  EXPECT_EQ(
      copies_freed_during([&] { EXPECT_EQ(load_oauth_credentials(store_, "x").error(), "Reconnect this account"); }),
      0);
}

}  // namespace
}  // namespace dorv
