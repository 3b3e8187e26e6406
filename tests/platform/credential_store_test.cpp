// The credential store contract, run against the Secret Service of the test session (gnome-keyring)
// and against the in-memory store the other tests use, so the stand-in cannot drift from the real
// thing. Environments the test process cannot switch to itself (no secret service, a dead bus, a
// locked keyring) run in child processes: libsecret keeps its bus connection for the process.
#include "platform/credential_store.h"
#include "support/memory_credential_store.h"

#include <gtest/gtest.h>

#include "support/credential_backends.h"
#include "support/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::has_session_bus;
using test::run_shell;

using namespace std::string_literals;

// Entry names no other test (nor another run in the same session's keyring) uses.
std::string fresh_entry() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, "test-%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Bytes that a text-minded layer would mangle: NUL, high bytes, a lone UTF-16 surrogate.
const std::string binary_blob = "k\0e\xFFy\x00\xD8"s;

using test::Backend;

class CredentialStoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SecretService) SKIP_WITHOUT_SESSION_BUS();
    store_ = test::make_store(GetParam());
  }
  void TearDown() override {
    for (const auto& [entry, service] : written_) {
      if (store_) (void)store_->erase(entry, service);
    }
  }

  CredentialResult<void> write(const std::string& entry, std::string_view service, std::string_view blob) {
    written_.emplace_back(entry, std::string(service));
    return store_->write(entry, service, blob);
  }

  std::unique_ptr<CredentialStore> store_;
  std::vector<std::pair<std::string, std::string>> written_;
};

TEST_P(CredentialStoreContract, WritesReadsAndErasesInEachService) {
  for (auto service : {credential_service::kCompanion, credential_service::kOAuth, credential_service::kSocial,
                       credential_service::kAccount}) {
    SCOPED_TRACE(service);
    std::string entry = fresh_entry();
    ASSERT_TRUE(write(entry, service, binary_blob));

    auto read = store_->read(entry, service);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), binary_blob);

    EXPECT_TRUE(store_->erase(entry, service));
    EXPECT_EQ(store_->read(entry, service).error(), CredentialFault::NotFound);
    EXPECT_EQ(store_->erase(entry, service).error(), CredentialFault::NotFound);
  }
}

// Read together, each entry comes back as a read of it alone would give it, in the order asked.
TEST_P(CredentialStoreContract, ReadsSeveralEntriesTogetherAsEachAlone) {
  const std::string first = fresh_entry();
  const std::string second = fresh_entry();
  const std::string missing = fresh_entry();
  ASSERT_TRUE(write(first, credential_service::kOAuth, "first secret"));
  ASSERT_TRUE(write(second, credential_service::kOAuth, binary_blob));
  ASSERT_TRUE(write(missing, credential_service::kCompanion, "another service's"));
  const std::vector<std::string_view> entries = {second, missing, "", first};
  const auto read = store_->read_each(entries, credential_service::kOAuth);
  ASSERT_EQ(read.size(), entries.size());
  ASSERT_TRUE(read[0]);
  EXPECT_EQ(read[0]->view(), binary_blob);
  EXPECT_EQ(read[1].error(), CredentialFault::NotFound);
  EXPECT_EQ(read[2].error(), CredentialFault::Unavailable) << "an entry without a name cannot be opened";
  ASSERT_TRUE(read[3]);
  EXPECT_EQ(read[3]->view(), "first secret");
  EXPECT_TRUE(store_->read_each({}, credential_service::kOAuth).empty());
}

TEST_P(CredentialStoreContract, WritingAgainReplacesTheSecret) {
  std::string entry = fresh_entry();
  ASSERT_TRUE(write(entry, credential_service::kCompanion, "first"));
  ASSERT_TRUE(write(entry, credential_service::kCompanion, "second"));
  EXPECT_EQ(store_->read(entry, credential_service::kCompanion)->view(), "second");
  EXPECT_TRUE(store_->erase(entry, credential_service::kCompanion));
  EXPECT_EQ(store_->read(entry, credential_service::kCompanion).error(), CredentialFault::NotFound);
}

TEST_P(CredentialStoreContract, KeepsEntriesOfOtherServicesAndNamesApart) {
  std::string entry = fresh_entry();
  ASSERT_TRUE(write(entry, credential_service::kCompanion, "companion"));
  ASSERT_TRUE(write(entry, credential_service::kOAuth, "oauth"));
  // The same target name from a different split into entry and service.
  ASSERT_TRUE(write(entry + ".app", "dorv.companion", "split"));

  EXPECT_EQ(store_->read(entry, credential_service::kCompanion)->view(), "companion");
  EXPECT_EQ(store_->read(entry, credential_service::kOAuth)->view(), "oauth");
  EXPECT_EQ(store_->read(entry + ".app", "dorv.companion")->view(), "split");
  EXPECT_EQ(store_->read(entry, credential_service::kSocial).error(), CredentialFault::NotFound);

  ASSERT_TRUE(store_->erase(entry, credential_service::kCompanion));
  EXPECT_EQ(store_->read(entry, credential_service::kOAuth)->view(), "oauth");
  EXPECT_EQ(store_->read(entry + ".app", "dorv.companion")->view(), "split");
}

// Listing one service names its entries only: not another service's, nor a name that makes the
// same target from a different split into entry and service.
TEST_P(CredentialStoreContract, ListsTheEntriesOfOneServiceOnly) {
  std::string entry = fresh_entry();
  ASSERT_TRUE(write(entry, credential_service::kCompanion, "companion"));
  ASSERT_TRUE(write(entry + "-oauth", credential_service::kOAuth, "oauth"));
  ASSERT_TRUE(write(entry + ".app", "dorv.companion", "split"));
  auto named = [&](std::string_view service, const std::string& name) {
    auto listed = store_->list(service);
    EXPECT_TRUE(listed.has_value());
    return listed && std::find(listed->begin(), listed->end(), name) != listed->end();
  };
  EXPECT_TRUE(named(credential_service::kCompanion, entry));
  EXPECT_FALSE(named(credential_service::kCompanion, entry + "-oauth"));
  EXPECT_FALSE(named(credential_service::kCompanion, entry + ".app"));
  EXPECT_TRUE(named(credential_service::kOAuth, entry + "-oauth"));
  EXPECT_FALSE(named(credential_service::kOAuth, entry));
  EXPECT_TRUE(named("dorv.companion", entry + ".app"));
  ASSERT_TRUE(store_->erase(entry, credential_service::kCompanion));
  EXPECT_FALSE(named(credential_service::kCompanion, entry));
}

// Several data folders on one keyring: listing and a clean-up's erase see this folder's entries
// only, while reading and erasing by name find every entry of the name.
TEST_P(CredentialStoreContract, ListsAndSweepsOnlyThisFoldersEntriesButReadsAll) {
  const std::string own = fresh_entry(), other = fresh_entry(), old = fresh_entry();
  ASSERT_TRUE(write(own, credential_service::kSocial, "own"));
  written_.emplace_back(other, credential_service::kSocial);
  written_.emplace_back(old, credential_service::kSocial);
  ASSERT_TRUE(test::plant(GetParam(), *store_, other, credential_service::kSocial, "other", "another-folder"));
  ASSERT_TRUE(test::plant(GetParam(), *store_, old, credential_service::kSocial, "old", ""));

  auto listed = store_->list(credential_service::kSocial);
  ASSERT_TRUE(listed.has_value());
  auto in_list = [&](const std::string& name) { return std::ranges::find(*listed, name) != listed->end(); };
  EXPECT_TRUE(in_list(own));
  EXPECT_FALSE(in_list(other));
  EXPECT_FALSE(in_list(old));

  const struct {
    const std::string& entry;
    std::string_view secret;
  } foreign[] = {{other, "other"}, {old, "old"}};
  for (const auto& [entry, secret] : foreign) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(store_->read(entry, credential_service::kSocial)->view(), secret);
    EXPECT_TRUE(store_->open(entry, credential_service::kSocial));
    EXPECT_EQ(store_->erase(entry, credential_service::kSocial, CredentialScope::ThisFolder).error(),
              CredentialFault::NotFound);
    EXPECT_EQ(store_->read(entry, credential_service::kSocial)->view(), secret);
  }
  EXPECT_TRUE(store_->erase(own, credential_service::kSocial, CredentialScope::ThisFolder));
  EXPECT_EQ(store_->open(own, credential_service::kSocial).error(), CredentialFault::NotFound);

  // Writing over an older build's entry makes it this folder's; erasing by name takes any.
  ASSERT_TRUE(write(old, credential_service::kSocial, "rewritten"));
  EXPECT_EQ(store_->read(old, credential_service::kSocial)->view(), "rewritten");
  listed = store_->list(credential_service::kSocial);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(in_list(old));
  EXPECT_TRUE(store_->erase(other, credential_service::kSocial));
  EXPECT_EQ(store_->read(other, credential_service::kSocial).error(), CredentialFault::NotFound);
}

TEST_P(CredentialStoreContract, AStoreWithoutAFolderIdListsAndSweepsNothing) {
  std::unique_ptr<CredentialStore> unstamped = GetParam() == Backend::SecretService
                                                   ? make_secret_service_store()
                                                   : std::make_unique<test::MemoryCredentialStore>("");
  const std::string entry = fresh_entry();
  ASSERT_TRUE(unstamped->write(entry, credential_service::kSocial, "kept"));
  EXPECT_EQ(unstamped->list(credential_service::kSocial).value(), std::vector<std::string>{});
  EXPECT_EQ(unstamped->erase(entry, credential_service::kSocial, CredentialScope::ThisFolder).error(),
            CredentialFault::NotFound);
  EXPECT_EQ(unstamped->read(entry, credential_service::kSocial)->view(), "kept");
  EXPECT_TRUE(unstamped->erase(entry, credential_service::kSocial));
}

TEST_P(CredentialStoreContract, StoresUpToTheBlobLimitAndRefusesMore) {
  std::string entry = fresh_entry();
  std::string largest(kCredentialBlobLimit, 'x');
  ASSERT_TRUE(write(entry, credential_service::kCompanion, largest));
  EXPECT_EQ(store_->read(entry, credential_service::kCompanion)->view(), largest);

  std::string too_large = entry + "-large";
  EXPECT_EQ(write(too_large, credential_service::kCompanion, largest + "x").error(), CredentialFault::Failed);
  EXPECT_EQ(store_->read(too_large, credential_service::kCompanion).error(), CredentialFault::NotFound);
}

TEST_P(CredentialStoreContract, KeepsAnEmptySecret) {
  std::string entry = fresh_entry();
  ASSERT_TRUE(write(entry, credential_service::kCompanion, ""));
  auto read = store_->read(entry, credential_service::kCompanion);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST_P(CredentialStoreContract, AnEntryWithoutANameCannotBeOpened) {
  struct Case {
    std::string_view entry;
    std::string_view service;
  };
  for (auto [entry, service] : {Case{"", credential_service::kCompanion}, Case{"entry", ""}}) {
    SCOPED_TRACE(std::string(entry) + "|" + std::string(service));
    EXPECT_EQ(store_->read(entry, service).error(), CredentialFault::Unavailable);
    EXPECT_EQ(store_->write(entry, service, "secret").error(), CredentialFault::Unavailable);
    EXPECT_EQ(store_->erase(entry, service).error(), CredentialFault::Unavailable);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract, ::testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

// What another program (and a later build of this one) sees in the keyring.
class SecretServiceLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_SESSION_BUS(); }
  void TearDown() override {
    if (store_) (void)store_->erase(entry_, credential_service::kCompanion);
  }

  std::string attributes() const {
    auto name = credential_name(entry_, credential_service::kCompanion);
    return "target '" + name.target + "' user '" + name.user + "'";
  }

  // secret-tool stores an item as a build before the folder stamp did: our schema, target and user.
  void store_with_secret_tool(std::string_view secret, const std::string& extra_attributes = "") {
    run_shell("printf %s '" + std::string(secret) + "' | secret-tool store --label=older xdg:schema " +
              std::string(kSecretServiceLayout.schema) + " " + attributes() + " " + extra_attributes);
  }
  std::size_t items_of_entry() const {
    std::string listing = run_shell("secret-tool search --all " + attributes() + " 2>&1");
    return static_cast<std::size_t>(std::ranges::count(listing, '['));
  }

  std::unique_ptr<CredentialStore> store_ = make_secret_service_store("layout-folder");
  std::string entry_ = fresh_entry();
};

TEST_F(SecretServiceLayoutTest, ItemsCarryThePinnedSchemaAttributesAndANeutralLabel) {
  // Changing any of these strands every entry that earlier builds stored.
  EXPECT_EQ(kSecretServiceLayout.schema, "app.dorv.GenericCredential");
  EXPECT_EQ(kSecretServiceLayout.target_attribute, "target");
  EXPECT_EQ(kSecretServiceLayout.user_attribute, "user");
  EXPECT_EQ(kSecretServiceLayout.folder_attribute, "folder");

  const std::string secret = "sk-layout-secret-0123456789";
  ASSERT_TRUE(store_->write(entry_, credential_service::kCompanion, secret));

  // secret-tool finds the item by the attributes alone, without our schema.
  std::string listing = run_shell("secret-tool search --all " + attributes() + " 2>&1");
  EXPECT_NE(listing.find("schema = app.dorv.GenericCredential\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.target = " + entry_ + ".app.dorv.companion\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.user = " + entry_ + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.folder = layout-folder\n"), std::string::npos) << listing;

  auto label_at = listing.find("label = ");
  ASSERT_NE(label_at, std::string::npos) << listing;
  std::string label = listing.substr(label_at + 8, listing.find('\n', label_at) - label_at - 8);
  EXPECT_EQ(label, "Dorv credential (app.dorv.companion)");
  EXPECT_EQ(label.find(secret), std::string::npos);
  EXPECT_EQ(label, secret_service_label(credential_service::kCompanion));

  EXPECT_EQ(run_shell("secret-tool lookup " + attributes()), secret);
}

TEST_F(SecretServiceLayoutTest, AnOlderBuildsEntryIsFoundAndAWriteMakesItThisFoldersOnly) {
  store_with_secret_tool("older secret");
  ASSERT_EQ(items_of_entry(), 1u);
  EXPECT_EQ(store_->read(entry_, credential_service::kCompanion)->view(), "older secret");
  EXPECT_TRUE(store_->open(entry_, credential_service::kCompanion));
  EXPECT_EQ(store_->list(credential_service::kCompanion)->size(), 0u) << "an older build's entry is never swept";

  ASSERT_TRUE(store_->write(entry_, credential_service::kCompanion, "new secret"));
  EXPECT_EQ(items_of_entry(), 1u);
  std::string listing = run_shell("secret-tool search --all " + attributes() + " 2>&1");
  EXPECT_NE(listing.find("attribute.folder = layout-folder\n"), std::string::npos) << listing;
  EXPECT_EQ(store_->read(entry_, credential_service::kCompanion)->view(), "new secret");
}

// A write over an older build's entry cut short between storing the new item and dropping the old
// leaves two items of one name: the folder's own is the one read.
TEST_F(SecretServiceLayoutTest, OfTwoItemsOfOneNameThisFoldersIsRead) {
  store_with_secret_tool("older");
  store_with_secret_tool("own", "folder layout-folder");
  ASSERT_EQ(items_of_entry(), 2u);
  EXPECT_EQ(store_->read(entry_, credential_service::kCompanion)->view(), "own");
  const std::vector<std::string_view> together = {entry_, "layout-missing-entry"};
  const auto read = store_->read_each(together, credential_service::kCompanion);
  ASSERT_TRUE(read[0]);
  EXPECT_EQ(read[0]->view(), "own") << "read together, the name's two items are chosen among as alone";
  EXPECT_EQ(read[1].error(), CredentialFault::NotFound);
  ASSERT_TRUE(store_->erase(entry_, credential_service::kCompanion));
  EXPECT_EQ(items_of_entry(), 0u);
}

TEST_F(SecretServiceLayoutTest, AnEntryClearedOutsideTheProgramIsNotFound) {
  ASSERT_TRUE(store_->write(entry_, credential_service::kCompanion, "cleared elsewhere"));
  run_shell("secret-tool clear " + attributes());
  EXPECT_EQ(store_->read(entry_, credential_service::kCompanion).error(), CredentialFault::NotFound);
  EXPECT_EQ(store_->erase(entry_, credential_service::kCompanion).error(), CredentialFault::NotFound);
}

// One probe run per operation, in the given environment; the probe prints each outcome's name.
std::string probe_all_operations(const std::string& prefix) {
  std::string probe = "'" DORV_CREDENTIAL_PROBE "'";
  return run_shell(prefix + " sh -c \"" + probe + " read entry app.dorv.companion; " + probe +
                   " write entry app.dorv.companion secret; " + probe +
                   " erase entry app.dorv.companion\" 2>/dev/null");
}

// A session bus with no services at all (and none that it could start on demand).
// A session bus configuration; with `services`, the bus starts on demand the services whose files
// that folder holds, and nothing else.
void write_empty_bus_config(const std::filesystem::path& file, const std::filesystem::path& socket_folder,
                            const std::filesystem::path& services = {}) {
  std::ofstream(file) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir="
                      << socket_folder.string() << "</listen>"
                      << (services.empty() ? std::string() : "<servicedir>" + services.string() + "</servicedir>")
                      << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

TEST(SecretServiceUnreachable, EveryOperationIsUnavailableWithoutAService) {
  test::TempFolder folder("dorv-credential-bus");
  write_empty_bus_config(folder / "bus.conf", folder.path());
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
    EXPECT_EQ(probe_all_operations(prefix), "unavailable\nunavailable\nunavailable\n");
  }
}

// Runs `script` under sh on a session bus of its own that can start nothing on demand (or only the
// services of `services`), with XDG
// folders of its own under `folder`, so a keyring daemon the script starts, locks or restarts leaves
// the session's keyring to the other tests. Answers what the script printed.
std::string run_on_own_bus(const test::TempFolder& folder, const std::string& script,
                           const std::filesystem::path& services = {}) {
  write_empty_bus_config(folder / "bus.conf", folder.path(), services);
  std::filesystem::create_directories(folder / "runtime");
  std::filesystem::create_directories(folder / "data");
  std::string quoted;  // the script goes inside single quotes
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return run_shell("env XDG_RUNTIME_DIR='" + (folder / "runtime").string() + "' XDG_DATA_HOME='" +
                   (folder / "data").string() + "' dbus-run-session --config-file='" + (folder / "bus.conf").string() +
                   "' -- sh -c '" + quoted + "' 2>/dev/null");
}

// The process id of the keyring daemon that owns the service's name on the bus.
constexpr const char* kKeyringDaemonPid =
    "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
    "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets "
    "| sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p')";

// A read of an entry the keyring keeps locked says so; a write or an erase cannot reach the entry.
TEST(SecretServiceUnreachable, ALockedKeyringIsLockedOrUnavailableNotMissing) {
  // The bus can start nothing on demand, so the unlock prompt fails at once, as a dismissed one would.
  test::TempFolder folder("dorv-credential-locked");
  std::string probe = "'" DORV_CREDENTIAL_PROBE "'";
  std::string script =
      "eval \"$(printf locked-test | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
      "gdbus wait --session --timeout 10 org.freedesktop.secrets; " +
      probe + " write entry app.dorv.companion secret; " + probe +
      " read entry app.dorv.companion; "
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null; " +
      probe + " read entry app.dorv.companion; " + probe + " write entry app.dorv.companion other; " + probe +
      " erase entry app.dorv.companion; "
      "kill " +
      kKeyringDaemonPid;
  EXPECT_EQ(run_on_own_bus(folder, script), "ok\nok secret\nlocked\nunavailable\nunavailable\n");
}

// The unlock prompt is the desktop's own prompter, started by the bus on the test's display, and
// nobody answers it: the read gives up once the store's patience (shortened here) has run out and
// says the keyring is locked; the prompter was asked, so the read did wait on a real prompt.
TEST(SecretServiceUnreachable, AnUnlockPromptNobodyAnswersEndsTheReadAsLocked) {
  test::TempFolder folder("dorv-credential-unanswered");
  const std::filesystem::path services = folder / "services";
  std::filesystem::create_directories(services);
  std::filesystem::copy_file("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service",
                             services / "org.gnome.keyring.SystemPrompter.service");
  const std::string probe = "'" DORV_CREDENTIAL_PROBE "'";
  const std::string script =
      "eval \"$(printf unanswered-test | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
      "gdbus wait --session --timeout 10 org.freedesktop.secrets; " +
      probe + " write entry app.dorv.companion secret; " +
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null; " +
      probe + " --unlock-patience-ms 2000 read entry app.dorv.companion; " +
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.NameHasOwner org.gnome.keyring.SystemPrompter; "
      "kill " +
      kKeyringDaemonPid;
  EXPECT_EQ(run_on_own_bus(folder, script, services), "ok\nlocked\n(true,)\n");
}

// The store keeps one connection to the service. When the keyring daemon goes away and a new one
// takes its place (its sessions and objects gone with the old one), the same store reads, writes
// and erases on.
TEST(SecretServiceRestarted, OneStoreKeepsWorkingAcrossADaemonRestart) {
  test::TempFolder folder("dorv-credential-restart");
  const std::string start_daemon =
      "printf restart-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
      "gdbus wait --session --timeout 10 org.freedesktop.secrets\n";
  const std::string restart = (folder / "restart.sh").string();
  std::ofstream(restart) << "old=" << kKeyringDaemonPid << "\nkill \"$old\"\n"
                         << "while kill -0 \"$old\" 2>/dev/null; do sleep 0.05; done\n"
                         << start_daemon;
  const std::string probe = "'" DORV_CREDENTIAL_PROBE "'";
  const std::string script = start_daemon + probe +
                             " write entry app.dorv.companion secret -- read entry app.dorv.companion"
                             " -- shell \"sh '" +
                             restart +
                             "'\""
                             " -- read entry app.dorv.companion -- write entry app.dorv.companion other"
                             " -- read entry app.dorv.companion -- erase entry app.dorv.companion"
                             " -- read entry app.dorv.companion\n"
                             "kill " +
                             kKeyringDaemonPid;
  EXPECT_EQ(run_on_own_bus(folder, script), "ok\nok secret\nok secret\nok\nok other\nok\nnot_found\n");
}

TEST(MemoryCredentialStore, InjectedFaultsHitOnlyTheirOperationUntilHealed) {
  const test::CredentialOperation operations[] = {test::CredentialOperation::Read, test::CredentialOperation::Write,
                                                  test::CredentialOperation::Erase};
  for (auto injected : operations) {
    for (auto fault : {CredentialFault::Unavailable, CredentialFault::Failed}) {
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(injected) << ", fault "
                                      << credential_fault_name(fault));
      test::MemoryCredentialStore store;
      ASSERT_TRUE(store.write("kept", credential_service::kCompanion, "secret"));
      ASSERT_TRUE(store.write("spare", credential_service::kCompanion, "secret"));
      store.inject(injected, fault);

      auto read = store.read("kept", credential_service::kCompanion);
      auto write = store.write("other", credential_service::kCompanion, "secret");
      auto erase = store.erase("spare", credential_service::kCompanion);
      EXPECT_EQ(read ? std::nullopt : std::optional(read.error()),
                injected == test::CredentialOperation::Read ? std::optional(fault) : std::nullopt);
      EXPECT_EQ(write ? std::nullopt : std::optional(write.error()),
                injected == test::CredentialOperation::Write ? std::optional(fault) : std::nullopt);
      EXPECT_EQ(erase ? std::nullopt : std::optional(erase.error()),
                injected == test::CredentialOperation::Erase ? std::optional(fault) : std::nullopt);

      store.heal(injected);
      EXPECT_EQ(store.read("kept", credential_service::kCompanion)->view(), "secret");
      EXPECT_TRUE(store.contains("kept", credential_service::kCompanion));
    }
  }
}

TEST(MemoryCredentialStore, CountsTheCallsThatReachTheStore) {
  test::MemoryCredentialStore store;
  store.inject(test::CredentialOperation::Erase, CredentialFault::Failed);
  ASSERT_TRUE(store.write("a", credential_service::kCompanion, "1"));
  ASSERT_TRUE(store.write("b", credential_service::kOAuth, "2"));
  (void)store.read("a", credential_service::kCompanion);
  (void)store.erase("a", credential_service::kCompanion);  // faulted calls count too
  // Refused before the store: no name, a blob over the limit.
  (void)store.read("", credential_service::kCompanion);
  (void)store.write("c", credential_service::kCompanion, std::string(kCredentialBlobLimit + 1, 'x'));

  EXPECT_EQ(store.calls(test::CredentialOperation::Write), 2u);
  EXPECT_EQ(store.calls(test::CredentialOperation::Read), 1u);
  EXPECT_EQ(store.calls(test::CredentialOperation::Erase), 1u);
  EXPECT_EQ(store.size(), 2u);
}

}  // namespace
}  // namespace dorv
