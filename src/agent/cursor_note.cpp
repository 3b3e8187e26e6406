/*
 * Shows a small note beside the pointer while the agent has control and turns the user's Escape or
 * mouse movement into an interrupt. AgentControl switches the shared AgentFlags on and off, and
 * its first taking starts the overlay. The overlay's thread rereads those flags at each tick,
 * places or hides its window, then runs the watch. A caller wanting a capture without the note
 * goes through Hider, which adds a hold and waits under the same mutex until the thread reports
 * the note gone.
 */
#include "agent/cursor_note.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace dorv {
namespace {

constexpr auto kTick = std::chrono::milliseconds(30);
// How far the note sits from the pointer, and the room it needs beside it.
constexpr std::int32_t kRoomBeside = 214;
constexpr std::int32_t kGapRight = 18;
// These follow from the note's size, 196 by 58: raised 20, it reaches 38 below the pointer; raised
// 76, it ends 18 above it. Likewise 214 is the width plus the 18 gap. Change them together with
// the size.
constexpr std::int32_t kRoomBelow = 38;
constexpr std::int32_t kRaiseAbove = 76;
constexpr std::int32_t kRaiseBeside = 20;
constexpr platform::ScreenPoint kPointerUnknown{40, 40};

// Low wins when the monitor is smaller than the note, so its left or top edge stays visible. The
// 64-bit arguments keep sums near the int32 limits from overflowing.
std::int32_t clamp_on(std::int64_t at, std::int64_t low, std::int64_t high, std::int64_t size) {
  if (at < low) return static_cast<std::int32_t>(low);
  return static_cast<std::int32_t>(std::min(at, std::max(low, high - size)));
}

}  // namespace

AgentFlags& agent_flags() {
  static AgentFlags flags;
  return flags;
}

platform::NoteLook cursor_note_look() {
  return platform::NoteLook{kCursorNoteText,  kNoteFill,         kNoteInk,
                            kCursorNoteWidth, kCursorNoteHeight, kCursorNoteClass};
}

NotePlacement place_note(platform::ScreenPoint pointer, platform::ScreenRect monitor) {
  const std::int64_t px = pointer.x, py = pointer.y;
  // With the right edge at 1920, a pointer at 1800 needs 2014, so the note goes left to 1586 and
  // ends at 1782, again 18 from the pointer.
  const bool on_left = px + kRoomBeside > monitor.right();
  const std::int64_t x = on_left ? px - kRoomBeside : px + kGapRight;
  const std::int64_t y = py + kRoomBelow > monitor.bottom() ? py - kRaiseAbove : py - kRaiseBeside;
  return NotePlacement{clamp_on(x, monitor.left, monitor.right(), kCursorNoteWidth),
                       clamp_on(y, monitor.top, monitor.bottom(), kCursorNoteHeight), on_left};
}

void watch_user_input(AgentFlags& flags, platform::DesktopWindows& desktop) {
  if (!flags.active) return;
  // The keyboard is read between two looks at the agent's own Escape: a reading taken while the
  // agent held Escape, or while it pressed it, shows the agent's key and is left alone.
  const std::uint32_t own_escape = flags.own_escape_seq.load();
  const bool escape = desktop.escape_down();
  // An odd count means the agent's Escape is down. A count of 4 at both looks accepts the reading;
  // 5, or 4 and then 6, rejects it.
  if (escape && own_escape % 2 == 0 && flags.own_escape_seq.load() == own_escape) {
    flags.interrupt = AgentInterrupt::EscapePressed;
  }
  const std::uint32_t sequence = flags.input_seq.load();
  if (flags.input_busy) return;
  const std::optional<platform::ScreenPoint> pointer = desktop.pointer_position();
  if (!pointer) return;
  // input_busy can be false at both looks although input ran in between, so the sequence must be
  // unchanged too.
  if (flags.input_busy || flags.input_seq.load() != sequence) return;
  std::int32_t last_x = flags.last_cursor_x.load(), last_y = flags.last_cursor_y.load();
  // A negative reference means none is recorded for that axis. From 500, a reading of 518 is
  // tolerated and 519 counts as the user's.
  const bool moved = (last_x >= 0 && std::abs(std::int64_t{pointer->x} - last_x) > kUserMoveThreshold) ||
                     (last_y >= 0 && std::abs(std::int64_t{pointer->y} - last_y) > kUserMoveThreshold);
  if (moved) flags.interrupt = AgentInterrupt::MouseMoved;
  // The reference stays where the agent put the pointer: were it replaced by every reading, a hand
  // moving fewer than 18 pixels per tick (about 600 pixels a second) would never count. Only an
  // axis without a reference takes the reading; the agent's own next point replaces it.
  if (last_x < 0) flags.last_cursor_x.compare_exchange_strong(last_x, pointer->x);
  if (last_y < 0) flags.last_cursor_y.compare_exchange_strong(last_y, pointer->y);
}

platform::PointerImage make_agent_cursor() {
  platform::PointerImage image;
  image.hot_x = 16;
  image.hot_y = 16;
  constexpr int size = platform::PointerImage::kSize;
  auto inside = [](int x, int y) {
    // A disc of radius 12 around the hot spot; the bounds test lets the outline search ask about
    // neighbours outside the image.
    return x >= 0 && y >= 0 && x < size && y < size && (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 144;
  };
  auto eye = [](int x, int y) {
    // Strictly less than 4 makes each eye a 3 by 3 block, centred on (12, 14) and (20, 14).
    return (x - 12) * (x - 12) + (y - 14) * (y - 14) < 4 || (x - 20) * (x - 20) + (y - 14) * (y - 14) < 4;
  };
  auto paint = [&](int x, int y, platform::Rgb colour) {
    std::uint8_t* pixel = &image.rgba[static_cast<std::size_t>(y * size + x) * 4];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
    pixel[3] = 255;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (inside(x, y)) {
        paint(x, y, eye(x, y) ? kNoteInk : kNoteFill);
        continue;
      }
      bool touches = false;
      for (int dy = -1; dy <= 1 && !touches; ++dy) {
        // A pixel outside the disc becomes outline if one of its eight neighbours is inside: (29,
        // 16) does, because (28, 16) lies exactly on the radius.
        for (int dx = -1; dx <= 1 && !touches; ++dx) touches = (dx != 0 || dy != 0) && inside(x + dx, y + dy);
      }
      if (touches) paint(x, y, kNoteInk);
    }
  }
  return image;
}

CursorNoteOverlay::CursorNoteOverlay(AgentFlags& flags, OpenNote open_note, OpenDesktop open_desktop) : flags_(flags) {
  thread_ =
      std::jthread([this, open_note = std::move(open_note), open_desktop = std::move(open_desktop)](
                       std::stop_token stop) mutable { run(stop, std::move(open_note), std::move(open_desktop)); });
}

// Joins before the members the thread uses are destroyed. The flags are only referenced and must
// outlive the overlay.
CursorNoteOverlay::~CursorNoteOverlay() {
  thread_.request_stop();
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Status CursorNoteOverlay::Hider::hide() {
  std::unique_lock lock(overlay_.mutex_);
  ++overlay_.holds_;
  overlay_.changed_.notify_all();
  // The thread takes the note off at its next look, well within a tick.
  const bool off = overlay_.changed_.wait_for(lock, std::chrono::seconds(1), [&] {
    // A zero window id counts as off only once started_ is set; before that the thread may still
    // be about to make a note.
    return overlay_.held_off_ || (overlay_.started_ && overlay_.note_window_ == 0);
  });
  if (!off) return failure("The cursor note did not leave the screen");
  return {};
}

// Holds nest: the note may return only when the last one is released, and then at the thread's
// next look.
void CursorNoteOverlay::Hider::show() {
  std::lock_guard lock(overlay_.mutex_);
  if (overlay_.holds_ > 0) --overlay_.holds_;
  overlay_.changed_.notify_all();
}

void CursorNoteOverlay::run(std::stop_token stop, OpenNote open_note, OpenDesktop open_desktop) {
  pthread_setname_np(pthread_self(), "dorv-cursor-note");
  std::unique_ptr<platform::DesktopWindows> desktop = open_desktop ? open_desktop() : nullptr;
  std::unique_ptr<platform::NoteWindow> note = open_note ? open_note() : nullptr;
  {
    std::lock_guard lock(mutex_);
    // Set together with started_ under the lock, so hide() can't see a finished start with an
    // outdated id.
    note_window_ = note ? note->id() : 0;
    started_ = true;
  }
  changed_.notify_all();
  bool shown = false;
  while (!stop.stop_requested()) {
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      held = holds_ > 0;
      // Cleared before the note can be shown below, so a hide() arriving from now on waits for a
      // new removal instead of accepting the previous one.
      if (!held) held_off_ = false;
    }
    if (note) {
      note->pump();
      if (!flags_.active || held || desktop == nullptr) {
        if (shown) note->hide();
        shown = false;
      } else {
        const platform::ScreenPoint pointer = desktop->pointer_position().value_or(kPointerUnknown);
        const platform::ScreenRect monitor = desktop->monitor_at(pointer).value_or(desktop->primary_screen());
        const NotePlacement placement = place_note(pointer, monitor);
        flags_.note_on_left = placement.on_left;
        note->show_at({placement.x, placement.y}, placement.on_left);
        shown = true;
      }
    }
    if (held) {
      std::lock_guard lock(mutex_);
      // The lock was released while the note was taken off, so the hold may be gone by now.
      if (holds_ > 0 && !held_off_) {
        held_off_ = true;
        changed_.notify_all();
      }
    }
    // Runs during holds and without a note window as well; it needs only the desktop connection.
    if (desktop) watch_user_input(flags_, *desktop);
    std::unique_lock lock(mutex_);
    // Wakes early when a capture asks for the note to go.
    changed_.wait_for(lock, stop, kTick, [&] { return holds_ > 0 && !held_off_; });
  }
  if (note && shown) note->hide();
}

AgentControl::AgentControl(AgentFlags& flags, platform::DesktopWindows& desktop, platform::PointerShapes* shapes,
                           StartNote start_note)
    : flags_(flags), desktop_(desktop), shapes_(shapes), start_note_(std::move(start_note)) {}

void AgentControl::begin_agent_control() {
  flags_.interrupt = AgentInterrupt::None;
  // The reference point is recorded before active is set, since the overlay's thread may look
  // immediately and would measure against an old point.
  if (auto pointer = desktop_.pointer_position()) flags_.record_cursor(pointer->x, pointer->y);
  flags_.active = true;
  // The exchange replaces the pointer shape once per taking, even if control is begun again
  // without a release.
  if (!flags_.cursor_set.exchange(true) && shapes_ != nullptr) shapes_->replace_with(make_agent_cursor());
  std::call_once(note_started_, [&] {
    if (!start_note_) return;
    note_ = start_note_();
    // The atomic copy lets note() be called from another thread while note_ keeps ownership.
    note_pointer_ = note_.get();
  });
}

// The overlay's thread keeps running for the next taking; with active false it hides the note at
// its next look.
void AgentControl::release_agent_cursor() {
  flags_.active = false;
  flags_.interrupt = AgentInterrupt::None;
  if (flags_.cursor_set.exchange(false) && shapes_ != nullptr) shapes_->restore();
}

CursorNoteOverlay* AgentControl::note() { return note_pointer_.load(); }

}  // namespace dorv
