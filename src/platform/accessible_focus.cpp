#include "platform/accessible_focus.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dorv::platform {
namespace {

// The numbers AT-SPI gives the states "focused" and "showing" and the role "password text", and
// its match and sort codes for a Collection query.
constexpr int kStateFocused = 12;
constexpr int kStateShowing = 25;
constexpr int kRolePasswordText = 40;
constexpr std::int32_t kMatchAll = 1;
constexpr std::int32_t kMatchAny = 2;
constexpr std::uint32_t kSortCanonical = 1;
constexpr std::int32_t kMostMatches = 4;
// An application's own root object, where its Collection interface is asked.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// The most objects looked at in an application that answers no Collection query (Qt's): enough for
// a dialog or a program's main window, few enough to stay well within the check's time.
constexpr std::size_t kMostWalked = 400;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The reply; nothing on an error, and then `unsupported`, when given, says whether the object
// lacks the method (as against a bus or an application that failed or did not answer in time).
Variant call(GDBusConnection* bus, const char* destination, const char* path, const char* interface, const char* method,
             GVariant* arguments, const char* reply_type, std::chrono::milliseconds bound,
             bool* unsupported = nullptr) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(bound.count()), nullptr, &error);
  if (error != nullptr) {
    if (unsupported != nullptr) {
      *unsupported = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
    }
    g_error_free(error);
  }
  return Variant(reply);
}

// The accessibility bus of this session, reached through the session bus; nothing when either is
// not there.
Connection accessibility_bus(std::chrono::milliseconds bound) {
  GError* error = nullptr;
  Connection session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  if (!session) return nullptr;
  const Variant reply =
      call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", bound);
  if (!reply) return nullptr;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  error = nullptr;
  Connection bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  return bus;
}

// The bus names of the applications the registry lists.
std::vector<std::string> applications(GDBusConnection* bus, std::chrono::milliseconds bound) {
  std::vector<std::string> names;
  const Variant reply = call(bus, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Accessible", "GetChildren",
                             nullptr, "(a(so))", bound);
  if (!reply) return names;
  GVariantIter* children = nullptr;
  g_variant_get(reply.get(), "(a(so))", &children);
  const char* name = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(children, "(&s&o)", &name, &path)) names.emplace_back(name);
  g_variant_iter_free(children);
  return names;
}

std::int64_t process_of(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds bound) {
  const Variant reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)", bound);
  if (!reply) return 0;
  guint32 process = 0;
  g_variant_get(reply.get(), "(u)", &process);
  return process;
}

// A bit set as AT-SPI sends one: 32-bit words, lowest bit first.
GVariant* bit_set(int bit, std::size_t words) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
  for (std::size_t word = 0; word < words; ++word) {
    const bool here = static_cast<std::size_t>(bit / 32) == word;
    g_variant_builder_add(&builder, "i", here ? static_cast<std::int32_t>(1u << (bit % 32)) : 0);
  }
  return g_variant_builder_end(&builder);
}

// The state bits of an object (the first 32-bit word of its state set); 0 when it does not answer.
std::uint32_t state_of(GDBusConnection* bus, const std::string& name, const char* path,
                       std::chrono::milliseconds bound) {
  const Variant reply = call(bus, name.c_str(), path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)", bound);
  if (!reply) return 0;
  GVariant* words = g_variant_get_child_value(reply.get(), 0);
  std::uint32_t first = 0;
  if (g_variant_n_children(words) > 0) g_variant_get_child(words, 0, "u", &first);
  g_variant_unref(words);
  return first;
}

bool is_password_text(GDBusConnection* bus, const std::string& name, const char* path,
                      std::chrono::milliseconds bound) {
  const Variant reply = call(bus, name.c_str(), path, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)", bound);
  if (!reply) return false;
  std::uint32_t role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  return role == static_cast<std::uint32_t>(kRolePasswordText);
}

// The application's objects from its root down, those on the screen only, at most kMostWalked of
// them and all within `bound`: whether one is focused and a password text.
bool walk_finds_focused_password_text(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> to_visit{kRootPath};
  for (std::size_t visited = 0; !to_visit.empty() && visited < kMostWalked; ++visited) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const std::string path = std::move(to_visit.back());
    to_visit.pop_back();
    const std::uint32_t state = path == kRootPath ? 1u << kStateShowing : state_of(bus, name, path.c_str(), bound);
    if ((state & (1u << kStateShowing)) == 0) continue;
    if ((state & (1u << kStateFocused)) != 0 && is_password_text(bus, name, path.c_str(), bound)) return true;
    const Variant reply =
        call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))", bound);
    if (!reply) continue;
    GVariantIter* children = nullptr;
    g_variant_get(reply.get(), "(a(so))", &children);
    const char* child_name = nullptr;
    const char* child_path = nullptr;
    // Objects of another application (an embedded one) are that application's to answer for.
    while (g_variant_iter_next(children, "(&s&o)", &child_name, &child_path)) {
      if (name == child_name) to_visit.emplace_back(child_path);
    }
    g_variant_iter_free(children);
  }
  return false;
}

// One Collection query of the application: objects that are focused and are password texts. An
// application without the Collection interface is walked instead.
bool has_focused_password_text(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds bound) {
  GVariant* rule =
      g_variant_new("(@aii@a{ss}i@aii@asib)", bit_set(kStateFocused, 2), kMatchAll,
                    g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), kMatchAll, bit_set(kRolePasswordText, 4),
                    kMatchAny, g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), kMatchAll, FALSE);
  bool unsupported = false;
  const Variant reply = call(bus, name.c_str(), kRootPath, "org.a11y.atspi.Collection", "GetMatches",
                             g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, kMostMatches, TRUE),
                             "(a(so))", bound, &unsupported);
  if (!reply) return unsupported && walk_finds_focused_password_text(bus, name, bound);
  GVariant* matches = g_variant_get_child_value(reply.get(), 0);
  const bool found = g_variant_n_children(matches) > 0;
  g_variant_unref(matches);
  return found;
}

}  // namespace

bool focus_is_password_text(std::int64_t process_id, std::chrono::milliseconds bound) {
  const Connection bus = accessibility_bus(bound);
  if (!bus) return false;
  bool found = false;
  for (const std::string& name : applications(bus.get(), bound)) {
    if (process_id != 0 && process_of(bus.get(), name, bound) != process_id) continue;
    if (has_focused_password_text(bus.get(), name, bound)) {
      found = true;
      break;
    }
  }
  (void)g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return found;
}

}  // namespace dorv::platform
