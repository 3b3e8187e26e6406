// Keys in the credential store as text: the UTF-16LE form and its limit, the connection-key
// operations and their messages (against the session's Secret Service and the in-memory store),
// the key fingerprint and the masked key.
#include "vault/credential_vault.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/credential_backends.h"
#include "support/session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/memory_credential_store.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::has_session_bus;
using test::run_shell;

using namespace std::string_literals;

constexpr std::string_view kReconnect = "Key unavailable. Reconnect this account.";
constexpr std::string_view kCannotSave = "Cannot securely save key. No plaintext fallback is used.";

// Connection ids no other test in the session's keyring uses, in the form the program makes them.
std::string fresh_connection_id() {
  static std::mt19937_64 random{std::random_device{}()};
  auto a = random(), b = random();
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFF, b >> 52,
                     b & 0xFFFFFFFFFFFFull);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += {kDigits[c >> 4], kDigits[c & 15]};
  return text;
}

std::string repeat(std::string_view chunk, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += chunk;
  return text;
}

const std::string key_emoji = "\U0001F511";  // U+1F511, outside the basic plane

TEST(CredentialSecretForm, IsLittleEndianUtf16WithSurrogatePairs) {
  struct Case {
    std::string text;
    std::string blob_hex;
  };
  const Case cases[] = {
      {"", ""},
      {"sk-1", "73006b002d003100"},
      {"\u00e9", "e900"},
      {"\u20ac", "ac20"},
      {key_emoji, "3dd811dd"},
      {"a" + key_emoji + "b", "61003dd811dd6200"},
      {"\U0010FFFF", "ffdbffdf"},
  };
  for (const auto& [text, blob_hex] : cases) {
    SCOPED_TRACE(blob_hex);
    auto blob = encode_credential_secret(text);
    ASSERT_TRUE(blob);
    EXPECT_EQ(hex(blob->view()), blob_hex);
    auto back = decode_credential_secret(blob->view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), text);
  }
}

TEST(CredentialSecretForm, RefusesTextThatIsNotUtf8) {
  const std::string cases[] = {
      "\x80",              // a continuation byte alone
      "ab\xFF",            // never valid
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong "/"
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xE2\x82",          // truncated
      "\xC3(",             // a lead byte without its continuation
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(hex(text));
    EXPECT_FALSE(encode_credential_secret(text));
  }
}

TEST(CredentialSecretForm, RefusesBlobsThatAreNotUtf16) {
  const std::string cases[] = {
      "a"s,                 // odd length
      "a\0b"s,              // odd length
      "\x3d\xd8"s,          // a high surrogate at the end
      "\x11\xdd"s,          // a low surrogate alone
      "\x3d\xd8\x41\x00"s,  // a high surrogate before a plain unit
      "\x11\xdd\x3d\xd8"s,  // a pair in the wrong order
  };
  for (const auto& blob : cases) {
    SCOPED_TRACE(hex(blob));
    EXPECT_FALSE(decode_credential_secret(blob));
  }
}

using test::Backend;

class ConnectionKeyTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SecretService) SKIP_WITHOUT_SESSION_BUS();
    store_ = test::make_store(GetParam());
  }
  void TearDown() override {
    for (const auto& [service, entry] : used_) {
      if (store_) (void)store_->erase(entry, service);
    }
  }

  std::string new_id(std::string_view service = credential_service::kCompanion) {
    used_.emplace_back(std::string(service), fresh_connection_id());
    return used_.back().second;
  }

  std::unique_ptr<CredentialStore> store_;
  std::vector<std::pair<std::string, std::string>> used_;
};

TEST_P(ConnectionKeyTest, KeysRoundTripAsStoredUtf16) {
  const std::string keys[] = {
      "sk-ant-api03-AbCdEf0123456789",
      "\u043a\u043b\u044e\u0447-" + key_emoji + "-\U0001D518\U0001D52B",  // Cyrillic, then astral characters
      "a\"b'c\\d",
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(hex(key));
    std::string id = new_id();
    ASSERT_TRUE(store_connection_key(*store_, id, key));
    auto read = read_connection_key(*store_, id);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->view(), key);
    // What the store holds is the UTF-16LE form, nothing else.
    EXPECT_EQ(store_->read(id, credential_service::kCompanion)->view(), encode_credential_secret(key)->view());
  }
}

TEST_P(ConnectionKeyTest, StoresUpTo1280CodeUnits) {
  struct Case {
    const char* name;
    std::string key;
    bool fits;
  };
  const Case cases[] = {
      {"1,280 ASCII characters", std::string(1280, 'k'), true},
      {"1,281 ASCII characters", std::string(1281, 'k'), false},
      {"640 surrogate pairs", repeat(key_emoji, 640), true},
      {"1,279 units and one pair", std::string(1279, 'k') + key_emoji, false},
      {"1,280 euro signs (3,840 UTF-8 bytes)", repeat("\u20ac", 1280), true},
  };
  for (const auto& [name, key, fits] : cases) {
    SCOPED_TRACE(name);
    std::string id = new_id();
    auto stored = store_connection_key(*store_, id, key);
    auto read = read_connection_key(*store_, id);
    if (fits) {
      EXPECT_TRUE(stored) << stored.error();
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->view(), key);
    } else {
      EXPECT_EQ(stored.error(), kCannotSave);
      EXPECT_EQ(read.error(), kReconnect);
    }
  }
}

TEST_P(ConnectionKeyTest, MissingAndUnreadableEntriesAskToReconnect) {
  EXPECT_EQ(read_connection_key(*store_, new_id()).error(), kReconnect);
  for (const auto& raw : {"odd"s, "\x3d\xd8"s, "\x11\xdd\x41\x00"s}) {
    SCOPED_TRACE(hex(raw));
    std::string id = new_id();
    ASSERT_TRUE(store_->write(id, credential_service::kCompanion, raw));
    EXPECT_EQ(read_connection_key(*store_, id).error(), kReconnect);
  }
}

TEST_P(ConnectionKeyTest, RemovingAKeyTwiceIsNotAFailure) {
  std::string id = new_id();
  ASSERT_TRUE(store_connection_key(*store_, id, "sk-remove-me"));
  EXPECT_TRUE(remove_connection_key(*store_, id));
  EXPECT_EQ(read_connection_key(*store_, id).error(), kReconnect);
  EXPECT_TRUE(remove_connection_key(*store_, id));
}

TEST_P(ConnectionKeyTest, OtherServicesUseTheSameFormAndStayApart) {
  std::string entry = new_id(credential_service::kOAuth);
  std::string token = "ya29-token-" + key_emoji;
  ASSERT_TRUE(write_secret(*store_, credential_service::kOAuth, entry, token));
  EXPECT_EQ(read_secret(*store_, credential_service::kOAuth, entry)->view(), token);
  EXPECT_EQ(store_->read(entry, credential_service::kOAuth)->view(), encode_credential_secret(token)->view());
  EXPECT_EQ(read_connection_key(*store_, entry).error(), kReconnect);  // not an API key of that name
  EXPECT_EQ(write_secret(*store_, credential_service::kOAuth, entry, "bad \xFF").error(), CredentialFault::Failed);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConnectionKeyTest, ::testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

TEST(ConnectionKeyOnSecretService, AKeyDeletedOutsideTheProgramAsksToReconnect) {
  SKIP_WITHOUT_SESSION_BUS();
  auto store = make_secret_service_store();
  std::string id = fresh_connection_id();
  ASSERT_TRUE(store_connection_key(*store, id, "sk-deleted-elsewhere"));
  ASSERT_TRUE(read_connection_key(*store, id));
  run_shell("secret-tool clear target '" + id + ".app.dorv.companion' user '" + id + "'");
  EXPECT_EQ(read_connection_key(*store, id).error(), kReconnect);
}

TEST(ConnectionKeyOnSecretService, WithoutAServiceEachOperationSaysTheVaultIsUnavailable) {
  test::TempFolder folder("dorv-vault-bus");
  // A session bus with no services, and none it could start on demand.
  std::ofstream(folder / "bus.conf")
      << "<busconfig><type>session</type><listen>unix:dir=" << folder.path().string()
      << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  std::string probe = "'" DORV_CREDENTIAL_VAULT_PROBE "'";
  std::string id = fresh_connection_id();
  std::string operations =
      probe + " read-key " + id + "; " + probe + " store-key " + id + " sk-key; " + probe + " remove-key " + id;
  struct Case {
    const char* name;
    std::string prefix;
  };
  const Case cases[] = {
      {"dead bus socket", "env DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()},
      {"bus without a secret service", "dbus-run-session --config-file='" + (folder / "bus.conf").string() + "' --"},
  };
  for (const auto& [name, prefix] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run_shell(prefix + " sh -c \"" + operations + "\" 2>/dev/null"),
              "Credential vault unavailable\nOS credential vault unavailable\nVault unavailable\n");
  }
}

TEST(ConnectionKeyMessages, EachStoreFaultHasItsOperationsMessage) {
  struct Case {
    test::CredentialOperation operation;
    CredentialFault fault;
    std::optional<std::string_view> message;  // none: the operation succeeds
  };
  const Case cases[] = {
      {test::CredentialOperation::Read, CredentialFault::Unavailable, "Credential vault unavailable"},
      {test::CredentialOperation::Read, CredentialFault::NotFound, kReconnect},
      {test::CredentialOperation::Read, CredentialFault::Failed, kReconnect},
      {test::CredentialOperation::Write, CredentialFault::Unavailable, "OS credential vault unavailable"},
      {test::CredentialOperation::Write, CredentialFault::Failed, kCannotSave},
      {test::CredentialOperation::Erase, CredentialFault::Unavailable, "Vault unavailable"},
      {test::CredentialOperation::Erase, CredentialFault::Failed, "Cannot remove the stored key."},
      {test::CredentialOperation::Erase, CredentialFault::NotFound, std::nullopt},
  };
  for (const auto& [operation, fault, message] : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(operation) << ", "
                                    << credential_fault_name(fault));
    test::MemoryCredentialStore store;
    ASSERT_TRUE(store_connection_key(store, "id", "sk-key"));
    store.inject(operation, fault);
    Status outcome;
    switch (operation) {
      case test::CredentialOperation::Read: {
        auto key = read_connection_key(store, "id");
        outcome = key ? Status{} : failure(key.error());
        break;
      }
      case test::CredentialOperation::Write: outcome = store_connection_key(store, "id", "sk-other"); break;
      case test::CredentialOperation::Erase: outcome = remove_connection_key(store, "id"); break;
    }
    EXPECT_EQ(outcome ? std::nullopt : std::optional<std::string_view>(outcome.error()), message);
  }
}

TEST(ConnectionKeyMessages, AKeyTooLongOrNotUtf8NeverReachesTheStore) {
  test::MemoryCredentialStore store;
  EXPECT_EQ(store_connection_key(store, "id", std::string(1281, 'k')).error(), kCannotSave);
  EXPECT_EQ(store_connection_key(store, "id", "sk-\xFF").error(), kCannotSave);
  EXPECT_EQ(store.calls(test::CredentialOperation::Write), 0u);
}

TEST(KeyFingerprint, IsTheSha256OfTheUtf8Bytes) {
  struct Case {
    std::string key;
    std::string_view fingerprint;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sk-proj-Test0123456789", "9592e8a18f61e73deda612f20d20005ac4d614a97c8d57fec88659e2b33b086b"},
      {"SK-PROJ-TEST0123456789", "06ce04cc81dd54c35fc25722d41ba5469fb01e53ed2b9f768ff13335a6ba435a"},
      {"\u043a\u043b\u044e\u0447-" + key_emoji, "817281acd7012441f865e3ae0c0535f31fc058cbc14c894929b2086588ede9f3"},
  };
  for (const auto& [key, fingerprint] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key_fingerprint(key), fingerprint);
  }
}

TEST(MaskedKey, ShowsFourCharactersAtEachEndAndNothingOfAShortKey) {
  struct Case {
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"", "\u2026"},
      {"abcd", "\u2026"},
      {"12345678", "\u2026"},                                          // both halves would be the whole key
      {"\u043a\u043b\u044e\u0447\u043a\u043b\u044e\u0447", "\u2026"},  // eight characters in 16 bytes
      {"123456789", "1234\u20266789"},
      {"sk-proj-abcdefghijWXYZ", "sk-p\u2026WXYZ"},
      {key_emoji + "bcdefgh" + key_emoji, key_emoji + "bcd\u2026fgh" + key_emoji},
      {"\u043a\u043b\u044e\u044712345", "\u043a\u043b\u044e\u0447\u20262345"},
      {"abcdefghij\xFF", "\u2026"},  // not text: shows nothing
  };
  for (const auto& [key, masked] : cases) {
    SCOPED_TRACE(hex(key));
    EXPECT_EQ(masked_key(key), masked);
  }
}

}  // namespace
}  // namespace dorv
