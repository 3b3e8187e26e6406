/* A bare WebKitGTK window that loads a one-line page: the floor that the program's start-up is
 * measured against. It says "bare: page ready" on standard error when the page has loaded. It renders
 * as the program does (the program turns WebKit's DMA-BUF renderer off for itself, which under Xvfb
 * alone makes a window about 250 ms faster to show and 50 MB smaller), so the floor is a fair one. */
#include <stdio.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  fputs("bare: page ready\n", stderr);
  fflush(stderr);
}

int main(int argc, char **argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>A bare WebKitGTK window with a one-line page.</p>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
