#include "platform/accessible_focus.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace dorv::platform {
namespace {

// The numbers AT-SPI gives the state "focused" and the role "password text", and its match and
// sort codes for a Collection query.
constexpr int kStateFocused = 12;
constexpr int kRolePasswordText = 40;
constexpr std::int32_t kMatchAll = 1;
constexpr std::int32_t kMatchAny = 2;
constexpr std::uint32_t kSortCanonical = 1;
constexpr std::int32_t kMostMatches = 4;
// An application's own root object, where its Collection interface is asked.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant call(GDBusConnection* bus, const char* destination, const char* path, const char* interface, const char* method,
             GVariant* arguments, const char* reply_type, std::chrono::milliseconds bound) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(bound.count()), nullptr, &error);
  if (error != nullptr) g_error_free(error);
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

// One Collection query of the application: objects that are focused and are password texts.
bool has_focused_password_text(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds bound) {
  GVariant* rule =
      g_variant_new("(@aii@a{ss}i@aii@asib)", bit_set(kStateFocused, 2), kMatchAll,
                    g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), kMatchAll, bit_set(kRolePasswordText, 4),
                    kMatchAny, g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), kMatchAll, FALSE);
  const Variant reply =
      call(bus, name.c_str(), kRootPath, "org.a11y.atspi.Collection", "GetMatches",
           g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, kMostMatches, TRUE), "(a(so))", bound);
  if (!reply) return false;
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
