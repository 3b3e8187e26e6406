#pragma once
// Drops from other programs on a web view. WebKitGTK hands such a drop to the page as an address
// list (text/uri-list) and never as a File, so the page cannot read a file dragged in from a file
// manager; the window keeps what the drop itself named, for the back-end to read on the page's ask.
#include <optional>

#include "shell/app.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {

class DropWatch {
 public:
  // Watches `view`'s drags until the watch goes.
  explicit DropWatch(GtkWidget* view);
  ~DropWatch();
  DropWatch(const DropWatch&) = delete;
  DropWatch& operator=(const DropWatch&) = delete;

  std::optional<DroppedFiles> take();

  // Lets go of the view and the drags held (main thread). The back-end calls this as it destroys
  // the window, so that a reference to the window that outlives it, on whatever thread it is
  // dropped, no longer touches GTK; the destructor calls it too, and it does nothing twice.
  void release();

 private:
  static void on_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer self);
  static gboolean on_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint, gpointer self);

  // A drag's data may come before its drop (read while it moves) or after it: each is kept until
  // the other of the same drag comes.
  void hold(GdkDragContext*& slot, GdkDragContext* drag);
  void settle();

  GtkWidget* view_;
  GdkDragContext* data_drag_ = nullptr;
  GdkDragContext* dropped_drag_ = nullptr;
  DroppedFiles pending_;
  std::optional<DroppedFiles> latest_;
};

}  // namespace dorv::shell
