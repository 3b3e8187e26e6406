#include "platform/desktop_programs.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string_view>

namespace dorv::platform {
namespace {

// A program that runs in a terminal is no use here: the agent never types into a terminal.
bool is_graphical(GAppInfo* app) {
  return G_IS_DESKTOP_APP_INFO(app) && !g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal");
}

std::optional<std::string> id_of(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  if (id == nullptr) return std::nullopt;
  return std::string(id);
}

bool in_category(GAppInfo* app, std::string_view wanted) {
  const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(app));
  if (categories == nullptr) return false;
  std::string_view rest = categories;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The user's default for the content type when it is graphical; else the installed graphical
// entry of the category with the first id, so that the choice does not depend on the order the
// folders are read in.
std::optional<std::string> find_program(const char* content_type, std::string_view category) {
  if (content_type != nullptr) {
    if (GAppInfo* app = g_app_info_get_default_for_type(content_type, FALSE)) {
      std::optional<std::string> id = is_graphical(app) ? id_of(app) : std::nullopt;
      g_object_unref(app);
      if (id) return id;
    }
  }
  std::optional<std::string> found;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* app = G_APP_INFO(item->data);
    if (!is_graphical(app) || !g_app_info_should_show(app) || !in_category(app, category)) continue;
    std::optional<std::string> id = id_of(app);
    if (id && (!found || *id < *found)) found = std::move(id);
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

}  // namespace

std::optional<std::string> GioDesktopPrograms::find(DesktopProgram program) {
  switch (program) {
    case DesktopProgram::TextEditor: return find_program("text/plain", "TextEditor");
    case DesktopProgram::FileManager: return find_program("inode/directory", "FileManager");
    case DesktopProgram::Calculator: return find_program(nullptr, "Calculator");
  }
  return std::nullopt;
}

namespace {

bool launch_entry(std::string_view desktop_entry, GList* uris) {
  const std::string id(desktop_entry);
  GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
  if (app == nullptr) return false;
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_uris(G_APP_INFO(app), uris, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(app);
  return launched != FALSE;
}

}  // namespace

bool GioDesktopPrograms::launch(std::string_view desktop_entry) { return launch_entry(desktop_entry, nullptr); }

bool GioDesktopPrograms::open_file(std::string_view desktop_entry, std::string_view file_address) {
  std::string address(file_address);
  GList uris{.data = address.data(), .next = nullptr, .prev = nullptr};
  return launch_entry(desktop_entry, &uris);
}

}  // namespace dorv::platform
