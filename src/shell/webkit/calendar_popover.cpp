#include "shell/webkit/calendar_popover.h"

#include "shell/webkit/main_thread.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {
namespace {

GtkWidget* calendar_in(GtkWidget* widget) {
  if (GTK_IS_CALENDAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = calendar_in(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// Escape closed the modal calendar; the page takes Escape to close the window, so while the calendar
// is shown the key still closes the calendar alone.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer popover) {
  if (event->keyval != GDK_KEY_Escape || !gtk_widget_get_mapped(GTK_WIDGET(popover))) return FALSE;
  gtk_popover_popdown(GTK_POPOVER(popover));
  return TRUE;
}

// Runs as each widget has mapped: a popover is then not yet shown, and GTK takes the keyboard for a
// modal one as it is shown.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* widget = G_OBJECT(g_value_get_object(&params[0]));
  if (!GTK_IS_POPOVER(widget)) return TRUE;
  GtkPopover* popover = GTK_POPOVER(widget);
  GtkWidget* beside = gtk_popover_get_relative_to(popover);
  if (!beside || !WEBKIT_IS_WEB_VIEW(beside)) return TRUE;
  // Only the date picker: the engine's other popovers (the emoji chooser) need the keyboard.
  GtkWidget* calendar = calendar_in(GTK_WIDGET(popover));
  if (!calendar) return TRUE;
  gtk_popover_set_modal(popover, FALSE);
  // A click on a day would otherwise give the calendar the keyboard focus, away from the field.
  gtk_widget_set_can_focus(calendar, FALSE);
  constexpr const char* kWatched = "dorv-escape-watched";
  if (!g_object_get_data(G_OBJECT(popover), kWatched)) {
    g_object_set_data(G_OBJECT(popover), kWatched, popover);
    // Ahead of the window's own handler, which hands the key to the web view; gone with the popover.
    g_signal_connect_object(gtk_widget_get_toplevel(beside), "key-press-event", G_CALLBACK(&on_window_key), popover,
                            GConnectFlags{});
  }
  return TRUE;
}

}  // namespace

void leave_keys_to_page_beside_calendars() {
  require_main_thread();
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_map, nullptr, nullptr);
}

}  // namespace dorv::shell
