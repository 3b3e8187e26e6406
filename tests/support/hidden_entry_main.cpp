// dorv-fixture-entry: a GTK window with one text entry, for the desktop tests that need a real
// toolkit's widget rather than a bare X window (what the accessibility bus says about it). The
// entry hides what is typed unless --visible is given. Takes the fixture window's options and uses
// its --title, --class, --instance and --geometry (the others are ignored), prints "ready 0xID" once
// the window is mapped, "focus-in" when the entry has the keyboard focus, and "text N" with the
// entry's length in characters after each change. It ends when its standard input closes.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/fixture_options.h"

namespace {

void say(const char* format, auto... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char chunk[64];
  if (read(fd, chunk, sizeof chunk) > 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const dorv::test::FixtureOptions options = dorv::test::parse_fixture_options(argc, argv);
  g_set_prgname(options.instance.c_str());
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  gdk_set_program_class(options.class_name.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(options.width), static_cast<gint>(options.height));
  gtk_window_move(GTK_WINDOW(window), options.x, options.y);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), options.visible ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     say("ready 0x%lx\n",
                         static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(widget))));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("focus-in\n");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     say("text %u\n", static_cast<unsigned>(gtk_entry_get_text_length(GTK_ENTRY(editable))));
                   }),
                   nullptr);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
