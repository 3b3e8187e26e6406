#include "shell/input_fence.h"

#include <algorithm>
#include <utility>

namespace dorv::shell {

void InputFence::Channel::counted(std::uint64_t total) {
  // A count below the last is a document the window did not see begin: it counts from there.
  const std::uint64_t arrived = total >= page_total ? total - page_total : 0;
  page_total = total;
  // What the engine made itself is counted by the page too; it is not the window's.
  reached = std::min(given, reached + arrived);
}

InputFence::Counts* InputFence::counts(Page page) {
  auto found = std::ranges::find(pages_, page, &Counts::page);
  if (found != pages_.end()) return &*found;
  return &pages_.emplace_back(Counts{.page = page, .keys = {}, .buttons = {}});
}

const InputFence::Counts* InputFence::counts(Page page) const {
  auto found = std::ranges::find(pages_, page, &Counts::page);
  return found == pages_.end() ? nullptr : &*found;
}

InputFence::Counted InputFence::on_the_way(Page page) const {
  const Counts* known = counts(page);
  if (!known) return {};
  return {known->keys.given - known->keys.reached, known->buttons.given - known->buttons.reached};
}

std::uint64_t InputFence::keys_given(Page page) const {
  const Counts* known = counts(page);
  return known ? known->keys.given : 0;
}

bool InputFence::waits(Kind kind, Page page) const {
  if (!page) return false;
  const Counted missing = on_the_way(page);
  switch (kind) {
    case Kind::Key: return missing.buttons > 0;
    case Kind::Button:
    case Kind::Scroll: return missing.keys > 0;
    case Kind::Motion: return false;
  }
  return false;
}

bool InputFence::holds(Kind kind, Page page) const {
  // Behind a held event everything waits, whatever it is for, so that the order stays the display's.
  return !held_.empty() || waits(kind, page);
}

bool InputFence::hold(Kind kind, Page page, std::function<void()> deliver) {
  if (!holds(kind, page)) return false;
  held_.push_back({kind, page, std::move(deliver)});
  return true;
}

void InputFence::given(Page page, Kind kind) {
  if (!page) return;
  if (kind == Kind::Key) ++counts(page)->keys.given;
  if (kind == Kind::Button) ++counts(page)->buttons.given;
}

void InputFence::page_counted(Page page, Counted total) {
  if (!page) return;
  Counts& known = *counts(page);
  known.keys.counted(total.keys);
  known.buttons.counted(total.buttons);
  release();
}

void InputFence::page_restarted(Page page) {
  if (!page) return;
  *counts(page) = Counts{.page = page, .keys = {}, .buttons = {}};
  release();
}

void InputFence::page_gone(Page page) {
  std::erase_if(pages_, [page](const Counts& known) { return known.page == page; });
  release();
}

void InputFence::no_progress() {
  if (held_.empty() || !held_.front().page) return;
  Counts& known = *counts(held_.front().page);
  known.keys.reached = known.keys.given;
  known.buttons.reached = known.buttons.given;
  release();
}

void InputFence::release() {
  // Handing an event on can give a page a key, which lands here again: the outer loop goes on.
  if (releasing_) return;
  releasing_ = true;
  while (!held_.empty() && !waits(held_.front().kind, held_.front().page)) {
    std::function<void()> deliver = std::move(held_.front().deliver);
    held_.pop_front();
    if (deliver) deliver();
  }
  releasing_ = false;
}

}  // namespace dorv::shell
