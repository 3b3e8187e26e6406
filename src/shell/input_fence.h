#pragma once
// Keeps the order of a person's keys and clicks up to the page.
//
// The web engine queues a page's keys and its mouse buttons apart, and hands each queue's next event
// to the page once the page has finished the one before: a press that follows a fast typist's last
// keys reaches the page ahead of them (it moves the focus or sends the text, and the late keys land
// elsewhere or are lost), and keys typed just after a click can reach the page ahead of the click.
// The display gives the window its events in the order they were made; the fence keeps that order
// up to the page. While keys given to a page have not reached it, a button, scroll or touch for
// that page waits; while its button presses and releases have not reached it, a key waits; and
// every input event after a held one waits behind it. An event is held no longer than what was
// typed or clicked before it takes to arrive.
//
// The window counts the keys and button events it gives each page (from the display only), and the
// page counts those it gets. Events made inside the engine (a browser driver's) reach the page
// without passing the window, and one given to a page can miss it (typed while the page loads): the
// page's counts are taken as progress only up to what was given, and a wait with no progress for
// `kNoProgress` gives up on what is still missing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace dorv::shell {

class InputFence {
 public:
  using Page = const void*;

  enum class Kind {
    Key,     // a key press or release: waits for the page's buttons
    Button,  // a button press or release: waits for the page's keys
    Scroll,  // a scroll or a touch: waits for the page's keys
    Motion,  // a pointer motion or crossing: it only keeps its place behind the others
  };
  // What the page counts: its keys, and its button presses and releases.
  struct Counted {
    std::uint64_t keys = 0;
    std::uint64_t buttons = 0;
  };

  // How long a held event waits for the next key or button to reach its page before what it waits
  // for is taken as never coming.
  static constexpr std::chrono::milliseconds kNoProgress{2000};

  // Whether `hold` would hold such an event now (so that the caller copies only what it keeps).
  bool holds(Kind kind, Page page) const;
  // Whether an event from the display goes on now (false) or is held (true): then `deliver` is
  // called once, in the display's order, when it may go on. `page` is the page the event is for
  // (null for none of ours).
  bool hold(Kind kind, Page page, std::function<void()> deliver);

  // A key, or a button press or release, from the display was handed to `page`'s engine.
  void given(Page page, Kind kind);
  // `page` has counted this many since its document began.
  void page_counted(Page page, Counted total);
  // `page` began a new document: the counts start again.
  void page_restarted(Page page);
  // The page is gone: nothing waits for it.
  void page_gone(Page page);
  // Nothing has reached the page the first held event waits for in `kNoProgress`: what it still
  // waits for is not coming.
  void no_progress();

  // Whether events are held (the caller's timer for `no_progress` runs then).
  bool holding() const { return !held_.empty(); }
  // What was given to `page` and has not reached it.
  Counted on_the_way(Page page) const;
  // The keys from the display handed to `page` since its document began.
  std::uint64_t keys_given(Page page) const;

 private:
  struct Channel {
    std::uint64_t given = 0;
    std::uint64_t reached = 0;
    std::uint64_t page_total = 0;
    void counted(std::uint64_t total);
  };
  struct Counts {
    Page page = nullptr;
    Channel keys;
    Channel buttons;
  };
  struct Held {
    Kind kind;
    Page page;
    std::function<void()> deliver;
  };

  Counts* counts(Page page);
  const Counts* counts(Page page) const;
  bool waits(Kind kind, Page page) const;
  void release();

  std::vector<Counts> pages_;
  std::deque<Held> held_;
  bool releasing_ = false;
};

}  // namespace dorv::shell
