#include "shell/webkit/screen_watch.h"

#include <algorithm>
#include <utility>

#include "shell/webkit/main_thread.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {

ScreenWatch::ScreenWatch(std::function<void(bool dark)> changed)
    : told_(std::make_shared<Told>(Told{std::move(changed)})) {
  require_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  auto opened = platform::X11ScreenWatch::open(
      [told = std::weak_ptr<Told>(told_)](bool dark) {
        // The watch's thread hands each change to the main loop.
        struct Change {
          std::weak_ptr<Told> told;
          bool dark;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
              const auto* change = static_cast<Change*>(data);
              if (const std::shared_ptr<Told> alive = change->told.lock(); alive && alive->dark != change->dark) {
                alive->dark = change->dark;
                if (alive->changed) alive->changed(change->dark);
              }
              return G_SOURCE_REMOVE;
            },
            new Change{told, dark}, [](gpointer data) { delete static_cast<Change*>(data); });
      },
      gdk_display_get_name(display));
  // Without the watch the windows still follow their own map, visibility and state.
  if (opened) watch_ = std::move(*opened);
}

// The watch's thread stops first: nothing is posted once it has gone.
ScreenWatch::~ScreenWatch() { watch_.reset(); }

bool ScreenWatch::dark() const {
  require_main_thread();
  return told_->dark;
}

void ScreenWatch::would_be_seen(const void* window, bool would) {
  require_main_thread();
  const bool listed = std::ranges::find(would_be_seen_, window) != would_be_seen_.end();
  if (would == listed) return;
  if (would) {
    would_be_seen_.push_back(window);
  } else {
    std::erase(would_be_seen_, window);
  }
  if (watch_) watch_->read_power_now_and_then(!would_be_seen_.empty());
}

}  // namespace dorv::shell
