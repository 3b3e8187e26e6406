// The credential store on the Secret Service through libsecret.
//
// The SecretService calls are used rather than libsecret's secret_password_* shortcuts: those pick
// a back end at run time (an environment variable or a sandbox can switch them to a local file),
// while a credential here must live in the Secret Service or not be stored at all. They also read
// a locked entry as a missing one, which would tell the user to reconnect an account that is fine.
// The item-path calls (libsecret's "subject to change" part, stable in every release since 0.16)
// let the common read skip the item objects that a search builds.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "platform/credential_store.h"

namespace dorv {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;
struct StrvFree {
  void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathsPtr = std::unique_ptr<gchar*, StrvFree>;

const SecretSchema& schema() {
  static const SecretSchema layout = [] {
    SecretSchema built{};
    // The layout's texts are literals, so their data() is terminated.
    built.name = kSecretServiceLayout.schema.data();
    built.flags = SECRET_SCHEMA_NONE;  // items carry xdg:schema, and lookups match it
    built.attributes[0] = {kSecretServiceLayout.target_attribute.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {kSecretServiceLayout.user_attribute.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[2] = {kSecretServiceLayout.folder_attribute.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return layout;
}

// How long a read waits for the keyring's unlock prompt to be answered: time for a person to type
// the keyring's password, within the ninety seconds a desktop step has. A prompt nobody answers
// would otherwise hold the read, and the task or question behind it, for as long as it is up.
constexpr std::chrono::milliseconds kUnlockPatience{60'000};
// The longest one call to the service may take before the store gives up on it.
constexpr std::chrono::milliseconds kServiceCallBound{25'000};

// Whether a set of attributes names the writing folder too.
enum class Stamp { Left, Included };
// Whether a search asks the service to unlock what it finds (its prompt, on a desktop).
enum class Unlock { Ask, Never };

void insert(GHashTable* attributes, std::string_view attribute, const std::string& value) {
  // The layout's texts are literals, so their data() is terminated.
  g_hash_table_insert(attributes, const_cast<char*>(attribute.data()), const_cast<char*>(value.c_str()));
}

// The attributes that find one entry (every item of the name, whatever its stamp), or with the
// stamp those of the one item a folder wrote. They borrow the name's texts.
AttributesPtr attributes_of(const CredentialName& name, Stamp stamp) {
  AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  insert(attributes.get(), kSecretServiceLayout.target_attribute, name.target);
  insert(attributes.get(), kSecretServiceLayout.user_attribute, name.user);
  if (stamp == Stamp::Included && !name.folder.empty()) {
    insert(attributes.get(), kSecretServiceLayout.folder_attribute, name.folder);
  }
  return attributes;
}

// The folder stamp an item carries; empty for an item written before stamps, or without one.
std::string stamp_of(SecretItem* item) {
  AttributesPtr attributes(secret_item_get_attributes(item));
  const auto* stamp =
      static_cast<const char*>(g_hash_table_lookup(attributes.get(), kSecretServiceLayout.folder_attribute.data()));
  return stamp == nullptr ? std::string() : std::string(stamp);
}

// No service on the bus, no bus, a locked or missing collection, a broken connection: the store
// cannot be reached. Whatever else the service reports is a refusal of the operation.
CredentialFault fault_of(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    return (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT)
               ? CredentialFault::Unavailable
               : CredentialFault::Failed;
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return CredentialFault::Unavailable;
  return CredentialFault::Failed;
}

// Whether a failed call may have been made on a connection that no longer leads anywhere: the
// service went away or was restarted (its sessions and objects are gone with it). A locked
// keyring is not that: connecting again would change nothing.
bool may_be_stale_connection(const GError* error) {
  return fault_of(error) == CredentialFault::Unavailable &&
         !(error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
}

// Opens a connection to the service, with its session for passing secrets. A connection of the
// store's own rather than libsecret's shared one: the shared one stays bound to the daemon it first
// reached (it learns that the daemon is gone only in a main loop that the store's threads do not
// run), so after a restart of the keyring it would fail for good, however often it is asked for.
CredentialResult<ServicePtr> connect() {
  GError* raw_error = nullptr;
  ServicePtr service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (service == nullptr) return std::unexpected(CredentialFault::Unavailable);
  return service;
}

// Items found through a connection lean on it, and libsecret's calls are not made for several
// threads at once (the start-up clean-up beside a command). One call at a time, process-wide.
std::mutex& store_calls() {
  static std::mutex calls;
  return calls;
}

// An open or an erase tells of a locked keyring as of any store it cannot reach.
CredentialFault unreachable_as_unavailable(CredentialFault fault) {
  return fault == CredentialFault::Locked ? CredentialFault::Unavailable : fault;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string folder_id, std::chrono::milliseconds unlock_patience)
      : CredentialStore(std::move(folder_id)), unlock_patience_(unlock_patience) {}

 protected:
  CredentialResult<SecretString> read_entry(const CredentialName& name) override {
    return on_service([&](SecretService* service) { return read_item(service, name); });
  }

  std::vector<CredentialResult<SecretString>> read_entries(std::span<const CredentialName> names) override {
    std::vector<CredentialResult<SecretString>> results;
    const auto outcome = on_service([&](SecretService* service) -> CredentialResult<void> {
      results = read_items(service, names);
      // A connection that may have died is opened anew and everything read once more.
      if (stale_) return std::unexpected(CredentialFault::Unavailable);
      return {};
    });
    if (!outcome) {
      results.clear();
      for (std::size_t i = 0; i < names.size(); ++i) results.emplace_back(std::unexpected(outcome.error()));
    }
    return results;
  }

  CredentialResult<void> open_entry(const CredentialName& name) override {
    return on_service([&](SecretService* service) { return open_item(service, name); });
  }

  CredentialResult<void> write_entry(const CredentialName& name, std::string_view blob) override {
    return on_service([&](SecretService* service) { return write_item(service, name, blob); });
  }

  CredentialResult<void> erase_entry(const CredentialName& name, CredentialScope scope) override {
    return on_service([&](SecretService* service) { return erase_items(service, name, scope); });
  }

  CredentialResult<std::vector<std::string>> list_entries(std::string_view service, std::string_view folder) override {
    return on_service([&](SecretService* connected) { return list_items(connected, service, folder); });
  }

 private:
  // Runs one operation on the store's connection, opened on first use. Opening one costs a D-Bus
  // session with a key exchange, several times what a read itself costs, so it is kept for the
  // store's life. When the operation fails as a dead connection would (the keyring daemon was
  // restarted or went away), the connection is opened anew and the operation runs once more.
  template <typename Operation>
  std::invoke_result_t<Operation, SecretService*> on_service(Operation operation) {
    std::lock_guard one_at_a_time(store_calls());
    for (int attempt = 0;; ++attempt) {
      if (service_ == nullptr) service_ = TRY(connect());
      stale_ = false;
      auto outcome = operation(service_.get());
      if (outcome || !stale_ || attempt > 0) return outcome;
      service_.reset();
    }
  }

  // The fault of a failed call, noting whether the connection may be the cause.
  CredentialFault fault(const GError* error) {
    if (may_be_stale_connection(error)) stale_ = true;
    return fault_of(error);
  }

  CredentialResult<SecretString> read_item(SecretService* service, const CredentialName& name) {
    if (auto single = read_single_item(service, name)) return std::move(*single);
    ItemsPtr found = TRY(search(service, name, Stamp::Left, SECRET_SEARCH_LOAD_SECRETS));
    SecretItem* item = readable_item(found.get(), name.folder);
    if (item == nullptr) {
      return std::unexpected(found.get() == nullptr ? CredentialFault::NotFound : CredentialFault::Locked);
    }
    ValuePtr value(secret_item_get_secret(item));
    if (value == nullptr) return std::unexpected(CredentialFault::Failed);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretString(std::string_view(bytes, length));
  }

  // The common reads by item path: no item of the name (one call, the search), or one unlocked item
  // (two, the search and its secret), without the item objects, signal subscriptions and unlock
  // request of a full search (ten calls). Nothing when the name holds several items or a locked
  // one: the full search chooses among them, or asks for the unlock.
  std::optional<CredentialResult<SecretString>> read_single_item(SecretService* service, const CredentialName& name) {
    GError* raw_error = nullptr;
    gchar** unlocked_paths = nullptr;
    gchar** locked_paths = nullptr;
    const gboolean searched =
        secret_service_search_for_dbus_paths_sync(service, &schema(), attributes_of(name, Stamp::Left).get(), nullptr,
                                                  &unlocked_paths, &locked_paths, &raw_error);
    const PathsPtr unlocked(unlocked_paths);
    const PathsPtr locked(locked_paths);
    ErrorPtr error(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    if (!searched) return std::nullopt;
    const std::size_t unlocked_count = unlocked == nullptr ? 0 : g_strv_length(unlocked.get());
    const std::size_t locked_count = locked == nullptr ? 0 : g_strv_length(locked.get());
    if (unlocked_count + locked_count == 0) return std::unexpected(CredentialFault::NotFound);
    if (unlocked_count != 1 || locked_count != 0) return std::nullopt;
    ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service, unlocked.get()[0], nullptr, &raw_error));
    error.reset(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    if (value == nullptr) return std::nullopt;  // gone since the search
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretString(std::string_view(bytes, length));
  }

  // The path searches of all the names sent at once and answered together (one round trip), then the
  // secrets of those that hold one unlocked item in one call; a name with several items or a locked
  // one is read as read_item reads it. The replies come to a main context of this call's own.
  std::vector<CredentialResult<SecretString>> read_items(SecretService* service,
                                                         std::span<const CredentialName> names) {
    struct Search {
      SecretService* service = nullptr;
      bool done = false;
      gboolean searched = FALSE;
      PathsPtr unlocked;
      PathsPtr locked;
      ErrorPtr error;
    };
    std::vector<Search> searches(names.size());
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (std::size_t i = 0; i < names.size(); ++i) {
      searches[i].service = service;
      secret_service_search_for_dbus_paths(
          service, &schema(), attributes_of(names[i], Stamp::Left).get(), nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) {
            auto* search = static_cast<Search*>(data);
            GError* raw_error = nullptr;
            gchar** unlocked = nullptr;
            gchar** locked = nullptr;
            search->searched =
                secret_service_search_for_dbus_paths_finish(search->service, result, &unlocked, &locked, &raw_error);
            search->unlocked.reset(unlocked);
            search->locked.reset(locked);
            search->error.reset(raw_error);
            search->done = true;
          },
          &searches[i]);
    }
    while (std::ranges::any_of(searches, [](const Search& search) { return !search.done; })) {
      g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    std::vector<CredentialResult<SecretString>> results;
    std::vector<const gchar*> single_paths;
    std::vector<std::size_t> single_of;  // the name each of single_paths belongs to
    std::vector<bool> full_read(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
      Search& search = searches[i];
      results.emplace_back(std::unexpected(CredentialFault::NotFound));
      if (search.error != nullptr) {
        results[i] = std::unexpected(fault(search.error.get()));
        continue;
      }
      const std::size_t unlocked = search.unlocked == nullptr ? 0 : g_strv_length(search.unlocked.get());
      const std::size_t locked = search.locked == nullptr ? 0 : g_strv_length(search.locked.get());
      if (search.searched && unlocked + locked == 0) continue;
      if (search.searched && unlocked == 1 && locked == 0) {
        single_paths.push_back(search.unlocked.get()[0]);
        single_of.push_back(i);
      } else {
        full_read[i] = true;
      }
    }
    if (!single_paths.empty()) {
      single_paths.push_back(nullptr);
      GError* raw_error = nullptr;
      AttributesPtr secrets(
          secret_service_get_secrets_for_dbus_paths_sync(service, single_paths.data(), nullptr, &raw_error));
      ErrorPtr error(raw_error);
      for (std::size_t k = 0; k + 1 < single_paths.size(); ++k) {
        const std::size_t i = single_of[k];
        if (error != nullptr) {
          results[i] = std::unexpected(fault(error.get()));
          continue;
        }
        auto* value =
            secrets ? static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), single_paths[k])) : nullptr;
        if (value == nullptr) {
          full_read[i] = true;  // gone since the search
          continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        results[i] = SecretString(std::string_view(bytes, length));
      }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (full_read[i]) results[i] = read_item(service, names[i]);
    }
    return results;
  }

  CredentialResult<void> open_item(SecretService* service, const CredentialName& name) {
    auto searched = search(service, name, Stamp::Left, SECRET_SEARCH_NONE);
    if (!searched) return std::unexpected(unreachable_as_unavailable(searched.error()));
    ItemsPtr found = std::move(*searched);
    if (found.get() == nullptr) return std::unexpected(CredentialFault::NotFound);
    if (readable_item(found.get(), name.folder) == nullptr) return std::unexpected(CredentialFault::Unavailable);
    return {};
  }

  CredentialResult<void> write_item(SecretService* service, const CredentialName& name, std::string_view blob) {
    // The value copies the blob into libsecret's secure-memory pool; the D-Bus message that carries
    // it to the service is libsecret's and GLib's to release.
    ValuePtr value(secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream"));
    std::string label = secret_service_label(name.service);
    GError* raw_error = nullptr;
    gboolean stored =
        secret_service_store_sync(service, &schema(), attributes_of(name, Stamp::Included).get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    if (!stored) return std::unexpected(CredentialFault::Failed);
    drop_other_items(service, name);
    return {};
  }

  CredentialResult<void> erase_items(SecretService* service, const CredentialName& name, CredentialScope scope) {
    auto searched =
        search(service, name, scope == CredentialScope::ThisFolder ? Stamp::Included : Stamp::Left, SECRET_SEARCH_NONE);
    if (!searched) return std::unexpected(unreachable_as_unavailable(searched.error()));
    ItemsPtr found = std::move(*searched);
    if (found.get() == nullptr) return std::unexpected(CredentialFault::NotFound);
    for (GList* node = found.get(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
        return std::unexpected(CredentialFault::Unavailable);
      }
    }
    for (GList* node = found.get(); node != nullptr; node = node->next) {
      GError* raw_error = nullptr;
      secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw_error);
      ErrorPtr error(raw_error);
      if (error != nullptr) return std::unexpected(fault(error.get()));
    }
    return {};
  }

  CredentialResult<std::vector<std::string>> list_items(SecretService* connected, std::string_view service,
                                                        std::string_view folder) {
    // Only the items of our schema (the search matches xdg:schema) that carry this folder's stamp,
    // and no unlock prompt: a locked item is left out.
    const std::string stamp(folder);
    AttributesPtr stamped(g_hash_table_new(g_str_hash, g_str_equal));
    insert(stamped.get(), kSecretServiceLayout.folder_attribute, stamp);
    GError* raw_error = nullptr;
    ItemsPtr items(
        secret_service_search_sync(connected, &schema(), stamped.get(), SECRET_SEARCH_ALL, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    std::vector<std::string> names;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) continue;
      AttributesPtr attributes(secret_item_get_attributes(item));
      const auto* target =
          static_cast<const char*>(g_hash_table_lookup(attributes.get(), kSecretServiceLayout.target_attribute.data()));
      const auto* user =
          static_cast<const char*>(g_hash_table_lookup(attributes.get(), kSecretServiceLayout.user_attribute.data()));
      if (target == nullptr || user == nullptr) continue;
      if (!is_entry_of(CredentialName{target, user, std::string(service), stamp}, service)) continue;
      if (std::find(names.begin(), names.end(), user) == names.end()) names.emplace_back(user);
    }
    return names;
  }

  // Every item of the entry, locked ones included. The service is asked to unlock them first,
  // which on a desktop shows its unlock prompt; an item still locked afterwards means the store
  // cannot be reached. (libsecret's lookup and clear shortcuts would report such an entry as
  // missing.) A prompt dismissed, or not answered within the store's patience, leaves the keyring
  // Locked.
  CredentialResult<ItemsPtr> search(SecretService* service, const CredentialName& name, Stamp stamp,
                                    SecretSearchFlags extra, Unlock unlock = Unlock::Ask) {
    const AttributesPtr attributes = attributes_of(name, stamp);
    if (unlock == Unlock::Ask) TRY(unlock_items(service, attributes.get()));
    GError* raw_error = nullptr;
    ItemsPtr items(secret_service_search_sync(service, &schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr,
                                              &raw_error));
    ErrorPtr error(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    return items;
  }

  // Asks the service to unlock the locked items the attributes find, and waits for its prompt to
  // be answered, at most the store's patience; then the prompt is dismissed. The service's own
  // calls are made here rather than through libsecret's unlock, whose cancelled prompt never
  // answers its caller.
  CredentialResult<void> unlock_items(SecretService* service, GHashTable* attributes) {
    GError* raw_error = nullptr;
    gchar** unlocked_paths = nullptr;
    gchar** locked_paths = nullptr;
    secret_service_search_for_dbus_paths_sync(service, &schema(), attributes, nullptr, &unlocked_paths, &locked_paths,
                                              &raw_error);
    const PathsPtr unlocked(unlocked_paths);
    const PathsPtr locked(locked_paths);
    ErrorPtr error(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    if (locked == nullptr || locked.get()[0] == nullptr) return {};

    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const char* owner = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
        g_variant_new("(^ao)", locked.get()), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(kServiceCallBound.count()), nullptr, &raw_error);
    error.reset(raw_error);
    if (error != nullptr) return std::unexpected(fault(error.get()));
    const char* prompt = nullptr;
    g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
    const std::string prompt_path(prompt);
    g_variant_unref(reply);
    if (prompt_path == "/") return {};  // unlocked without a prompt
    return answered_prompt(bus, owner, prompt_path) ? CredentialResult<void>{}
                                                    : std::unexpected(CredentialFault::Locked);
  }

  // Shows the service's prompt and waits, on a main context of this call's own, for its answer or
  // for the patience to run out (the prompt is dismissed then). Whether it was answered, not
  // dismissed.
  bool answered_prompt(GDBusConnection* bus, const char* owner, const std::string& prompt) {
    struct Answer {
      bool completed = false;
      bool dismissed = true;
      bool gave_up = false;
    } answer;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* answered = static_cast<Answer*>(data);
          gboolean dismissed = TRUE;
          if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
            g_variant_get(parameters, "(bv)", &dismissed, nullptr);
          answered->dismissed = dismissed != FALSE;
          answered->completed = true;
        },
        &answer, nullptr);
    GSource* timer = g_timeout_source_new(static_cast<guint>(unlock_patience_.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          static_cast<Answer*>(data)->gave_up = true;
          return G_SOURCE_REMOVE;
        },
        &answer, nullptr);
    g_source_attach(timer, context);
    GVariant* shown = g_dbus_connection_call_sync(bus, owner, prompt.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                                                  g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(kServiceCallBound.count()), nullptr, nullptr);
    if (shown == nullptr) answer.completed = true;  // no prompt to wait for: still locked
    if (shown != nullptr) g_variant_unref(shown);
    while (!answer.completed && !answer.gave_up) g_main_context_iteration(context, TRUE);
    if (!answer.completed) {
      GVariant* dismissed = g_dbus_connection_call_sync(bus, owner, prompt.c_str(), "org.freedesktop.Secret.Prompt",
                                                        "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                        static_cast<int>(kServiceCallBound.count()), nullptr, nullptr);
      if (dismissed != nullptr) g_variant_unref(dismissed);
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    // What the subscription still had queued goes with the context.
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
    return answer.completed && !answer.dismissed;
  }

  // The unlocked item a read takes: the one `folder` wrote when the name holds several, else the
  // first; none when every item is locked.
  static SecretItem* readable_item(GList* items, const std::string& folder) {
    SecretItem* chosen = nullptr;
    for (GList* node = items; node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) continue;
      if (!folder.empty() && stamp_of(item) == folder) return item;
      if (chosen == nullptr) chosen = item;
    }
    return chosen;
  }

  // After a write, the items of the same name with another stamp or none (an older build's entry,
  // another folder's) go, so that the name holds one secret again. The write stands either way: a
  // read prefers the item just written.
  void drop_other_items(SecretService* service, const CredentialName& name) {
    auto found = search(service, name, Stamp::Left, SECRET_SEARCH_NONE, Unlock::Never);
    if (!found) return;
    for (GList* node = found->get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item) || stamp_of(item) == name.folder) continue;
      GError* raw_error = nullptr;
      secret_item_delete_sync(item, nullptr, &raw_error);
      ErrorPtr error(raw_error);
    }
  }

  std::chrono::milliseconds unlock_patience_;
  // Guarded by store_calls().
  ServicePtr service_;
  bool stale_ = false;  // the last failure of the running operation may be the connection's
};

}  // namespace

std::string secret_service_label(std::string_view service) { return fmt::format("Dorv credential ({})", service); }

std::unique_ptr<CredentialStore> make_secret_service_store(std::string folder_id) {
  return make_secret_service_store(std::move(folder_id), kUnlockPatience);
}

std::unique_ptr<CredentialStore> make_secret_service_store(std::string folder_id,
                                                           std::chrono::milliseconds unlock_patience) {
  return std::make_unique<SecretServiceStore>(std::move(folder_id), unlock_patience);
}

}  // namespace dorv
