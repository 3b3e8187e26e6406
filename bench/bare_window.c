/* A bare WebKitGTK window: the floor that the program's start-up is measured against. Alone, it loads
 * a one-line page at 520 x 120. Given a folder (the front-end's build), it serves that folder's files
 * under a scheme of its own and opens its entry page, at the size given (WIDTHxHEIGHT, 520x120 when
 * none): the program's own page without the program around it. It says "bare: page ready" on
 * standard error when the page has loaded; a page from a folder is then asked when its stages came
 * (the navigation's start after this program's start, and after that start the entry page's arrival,
 * the end of its parsing and its first contentful paint, as the page's own timing has them) and
 * they follow as "bare: stages START RESPONSE PARSED PAINTED" in milliseconds. It renders as the program does (the
 * program turns WebKit's DMA-BUF renderer off for itself, which under Xvfb alone makes a window about 250 ms faster to
 * show and 50 MB smaller), so the floor is a fair one. dorv-bare-window [FOLDER [WIDTHxHEIGHT]] */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* folder;
static gint64 started_us;

/* The page's stages once it has painted, in its own clock (milliseconds since the Unix epoch). */
static const char stages_script[] =
    "const painted = await new Promise((done) => {"
    "  const seen = performance.getEntriesByName('first-contentful-paint')[0];"
    "  if (seen) return done(seen);"
    "  new PerformanceObserver((list, observer) => { observer.disconnect(); done(list.getEntries()[0]); })"
    "    .observe({type: 'paint', buffered: true});"
    "});"
    "const navigation = performance.getEntriesByType('navigation')[0];"
    "return [0, navigation.responseEnd, navigation.domInteractive, painted.startTime]"
    "  .map((at) => performance.timeOrigin + at).join(' ');";

static void on_stages(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (!value) return;
  char* text = jsc_value_to_string(value);
  double at[4];
  if (sscanf(text, "%lf %lf %lf %lf", &at[0], &at[1], &at[2], &at[3]) == 4) {
    const double start = at[0] - (double)started_us / 1000.0;
    fprintf(stderr, "bare: stages %.1f %.1f %.1f %.1f\n", start, at[1] - at[0], at[2] - at[0], at[3] - at[0]);
    fflush(stderr);
  }
  g_free(text);
  g_object_unref(value);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  fputs("bare: page ready\n", stderr);
  fflush(stderr);
  if (folder) {
    webkit_web_view_call_async_javascript_function(view, stages_script, -1, NULL, NULL, NULL, NULL, on_stages, NULL);
  }
}

static const char* content_type(const char* path) {
  static const char* const types[][2] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
  };
  const size_t length = strlen(path);
  for (size_t i = 0; i < G_N_ELEMENTS(types); ++i) {
    const size_t suffix = strlen(types[i][0]);
    if (length >= suffix && strcmp(path + length - suffix, types[i][0]) == 0) return types[i][1];
  }
  return "application/octet-stream";
}

/* The folder's file for the address's path; the entry page for the root. */
static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  char* file = g_build_filename(folder, path, NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  started_us = g_get_real_time();
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  folder = argc > 1 ? argv[1] : NULL;
  int width = 520;
  int height = 120;
  if (argc > 2 && sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    fprintf(stderr, "bare: the size is WIDTHxHEIGHT, not %s\n", argv[2]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (folder) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
    webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>A bare WebKitGTK window with a one-line page.</p>", NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
