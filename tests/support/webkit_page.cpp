/*
 * Drives a WebKit page from test code on the thread that runs the GLib main loop. A window is
 * looked up by its GTK widget name, and its web view is given a script to run asynchronously.
 * Pumping the loop is what lets WebKit finish the script and call back, and the callback leaves
 * either parsed JSON or an error in a slot that the waiting function polls.
 */
#include "support/webkit_page.h"

#include <optional>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace dorv::test {
namespace {

// The list is the caller's to free but the widgets in it are not, so the result is a borrowed
// pointer, null when no name matches.
GtkWidget* top_level(std::string_view label) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (gtk_widget_get_name(widget) == label) found = widget;
  }
  g_list_free(windows);
  return found;
}

// The view must be the window's direct child; one nested in another container is not found.
WebKitWebView* web_view(std::string_view label) {
  GtkWidget* window = top_level(label);
  if (!window || !GTK_IS_BIN(window)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Runs from inside a main loop iteration. Each path out fills the slot, because run_page_script
// waits for exactly that.
void on_script_done(GObject* source, GAsyncResult* result, gpointer slot_ptr) {
  auto* slot = static_cast<std::optional<Result<Json>>*>(slot_ptr);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string message = error ? error->message : "The script failed";
    if (error) g_error_free(error);
    *slot = failure(message);
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "null";
  g_free(raw);
  g_object_unref(value);
  auto parsed = parse_json(text);
  if (!parsed) {
    *slot = failure("The script's result is not JSON: " + text);
    return;
  }
  *slot = std::move(*parsed);
}

}  // namespace

bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // `done` is looked at before the clock, so even a limit of zero gives it one try.
    if (std::chrono::steady_clock::now() >= until) return false;
    // A short timer keeps the blocking iteration from sleeping past the deadline.
    const guint tick = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have ended the iteration with the timer still pending. A timer that fired
    // has removed itself, and removing it again would make GLib log a warning.
    if (g_main_context_find_source_by_id(nullptr, tick)) g_source_remove(tick);
  }
  return true;
}

Result<Json> run_page_script(std::string_view label, const std::string& body, std::chrono::milliseconds limit) {
  WebKitWebView* view = web_view(label);
  if (!view) return failure("No such window");
  // The result travels as JSON text so any value the script returns arrives whole. The slot lives
  // on the heap: a script still running at the time limit finishes into it later.
  auto* slot = new std::optional<Result<Json>>();
  // JSON.stringify gives no text for undefined, so a body that returns nothing is turned into
  // null. A body of "return 2" arrives as the text "2".
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_script_done, slot);
  // On this path the slot is not deleted, since the pending callback still holds its address.
  if (!pump_main_loop_until([&] { return slot->has_value(); }, limit)) return failure("the script did not finish");
  Result<Json> result = std::move(**slot);
  delete slot;
  return result;
}

unsigned long x11_window_id(std::string_view label) {
  GtkWidget* window = top_level(label);
  // A window that was never realized has no GdkWindow yet, and so no id.
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  return gdk_window ? GDK_WINDOW_XID(gdk_window) : 0;
}

}  // namespace dorv::test
