#include "shell/webkit/drop_watch.h"

#include <utility>

#include "shell/webkit/main_thread.h"

namespace dorv::shell {
namespace {

// A drag the view started itself (a link or a picture of the page) names nothing to read.
bool from_another_program(GtkWidget* view, GdkDragContext* drag) { return gtk_drag_get_source_widget(drag) != view; }

}  // namespace

DropWatch::DropWatch(GtkWidget* view) : view_(GTK_WIDGET(g_object_ref(view))) {
  // Connected before WebKit's own handling, which goes on as before: both handlers only read.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&DropWatch::on_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&DropWatch::on_drop), this);
}

DropWatch::~DropWatch() { release(); }

void DropWatch::release() {
  if (!view_) return;
  require_main_thread();
  // The view may be destroyed already; the reference taken keeps it an object until here.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(std::exchange(view_, nullptr));
  if (data_drag_) g_object_unref(std::exchange(data_drag_, nullptr));
  if (dropped_drag_) g_object_unref(std::exchange(dropped_drag_, nullptr));
}

std::optional<DroppedFiles> DropWatch::take() {
  require_main_thread();
  return std::exchange(latest_, std::nullopt);
}

void DropWatch::hold(GdkDragContext*& slot, GdkDragContext* drag) {
  // Held by reference, so that a later drag cannot come at the same address and be taken for it.
  g_object_ref(drag);
  if (slot) g_object_unref(slot);
  slot = drag;
}

void DropWatch::settle() {
  if (!data_drag_ || data_drag_ != dropped_drag_) return;
  pending_.at = std::chrono::steady_clock::now();
  latest_ = std::move(pending_);
  pending_ = {};
  g_object_unref(std::exchange(data_drag_, nullptr));
  g_object_unref(std::exchange(dropped_drag_, nullptr));
}

void DropWatch::on_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                        gpointer self_ptr) {
  auto* self = static_cast<DropWatch*>(self_ptr);
  if (!data || !from_another_program(view, drag)) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  DroppedFiles named;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) {
      named.files.emplace_back(path);
      g_free(path);
    } else {
      ++named.others;
    }
  }
  g_strfreev(uris);
  self->pending_ = std::move(named);
  self->hold(self->data_drag_, drag);
  self->settle();
}

gboolean DropWatch::on_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint, gpointer self_ptr) {
  auto* self = static_cast<DropWatch*>(self_ptr);
  if (from_another_program(view, drag)) {
    self->hold(self->dropped_drag_, drag);
    self->settle();
  }
  return FALSE;  // WebKit takes the drop as always
}

}  // namespace dorv::shell
