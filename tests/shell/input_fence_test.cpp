// The order the display gave a page's keys and clicks, kept up to the page.
#include "shell/input_fence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv::shell {
namespace {

using Kind = InputFence::Kind;
using Names = std::vector<std::string>;

// A window's view of the fence: what the display gives, and what goes on to the engine in order.
class FenceTest : public ::testing::Test {
 protected:
  static constexpr int kMain = 0;
  static constexpr int kDock = 1;
  InputFence::Page page(int which) const { return &pages_[which]; }

  // An event from the display: a key or a button is handed to its page's engine when it goes on.
  void display(Kind kind, int which, const std::string& name) {
    auto deliver = [this, kind, which, name] {
      fence_.given(page(which), kind);
      delivered_.push_back(name);
    };
    if (!fence_.hold(kind, page(which), deliver)) deliver();
  }
  void keys(int which, int count, const std::string& name = "key") {
    for (int i = 0; i < count; ++i) display(Kind::Key, which, name);
  }
  void click(int which, const std::string& name = "click") {
    display(Kind::Button, which, name + " press");
    display(Kind::Button, which, name + " release");
  }
  // The page has got `keys` more keys and `buttons` more button events since it last counted.
  void page_gets(int which, int keys, int buttons = 0) {
    seen_[which].keys += static_cast<std::uint64_t>(keys);
    seen_[which].buttons += static_cast<std::uint64_t>(buttons);
    fence_.page_counted(page(which), seen_[which]);
  }
  Names take() { return std::exchange(delivered_, {}); }

  InputFence fence_;
  Names delivered_;
  InputFence::Counted seen_[2];
  const char pages_[2] = {'m', 'd'};
};

TEST_F(FenceTest, AClickWaitsForTheKeysTypedBeforeItAndWhatFollowsWaitsBehindIt) {
  keys(kMain, 6);
  display(Kind::Button, kMain, "press");
  display(Kind::Motion, kMain, "drag");
  display(Kind::Button, kMain, "release");
  keys(kMain, 2, "late key");
  display(Kind::Scroll, kMain, "scroll");
  EXPECT_EQ(take().size(), 6u) << "only the keys went on";
  EXPECT_TRUE(fence_.holding());

  page_gets(kMain, 5);
  EXPECT_TRUE(take().empty()) << "one key is still on its way";
  page_gets(kMain, 1);
  EXPECT_EQ(take(), (Names{"press", "drag", "release"}));
  // The keys typed after the click wait for it to reach the page, and the scroll for them.
  page_gets(kMain, 0, 1);
  EXPECT_TRUE(take().empty()) << "the release is still on its way";
  page_gets(kMain, 0, 1);
  EXPECT_EQ(take(), (Names{"late key", "late key"}));
  page_gets(kMain, 2);
  EXPECT_EQ(take(), Names{"scroll"});
  EXPECT_FALSE(fence_.holding());
}

TEST_F(FenceTest, KeysTypedJustAfterAClickWaitForIt) {
  click(kMain);
  keys(kMain, 3, "next word");
  EXPECT_EQ(take(), (Names{"click press", "click release"}));
  page_gets(kMain, 0, 2);
  EXPECT_EQ(take(), (Names{"next word", "next word", "next word"}));
}

TEST_F(FenceTest, NothingIsHeldWhileNothingIsOnItsWay) {
  display(Kind::Motion, kMain, "move");
  keys(kMain, 2);
  display(Kind::Motion, kMain, "move");
  page_gets(kMain, 2);
  click(kMain);
  page_gets(kMain, 0, 2);
  display(Kind::Scroll, kMain, "scroll");
  // What is on its way to another page holds nothing of this page's.
  keys(kDock, 3);
  click(kMain, "panel");
  click(kDock, "dock");
  keys(kMain, 1);
  EXPECT_EQ(take(), (Names{"move", "key", "key", "move", "click press", "click release", "scroll", "key", "key", "key",
                           "panel press", "panel release"}));
  EXPECT_TRUE(fence_.holding()) << "the dock's click waits for the dock's keys, and the panel's key behind it";
  page_gets(kDock, 3);
  EXPECT_EQ(take(), (Names{"dock press", "dock release"}));
  page_gets(kMain, 0, 2);
  EXPECT_EQ(take(), Names{"key"});
}

TEST_F(FenceTest, WhatTheEngineMadeItselfIsNotTakenForTheWindows) {
  // A browser driver's keys and clicks reach the page without passing the window.
  page_gets(kMain, 40, 6);
  keys(kMain, 3);
  display(Kind::Button, kMain, "press");
  take();
  EXPECT_TRUE(fence_.holding()) << "the driver's keys counted for the window's";
  page_gets(kMain, 3);
  EXPECT_EQ(take(), Names{"press"});
}

TEST_F(FenceTest, WhatNeverReachesThePageHoldsOthersOnlyUntilNothingMoves) {
  keys(kMain, 4);
  page_gets(kMain, 2);  // two were given while the page loaded, before it counted
  display(Kind::Button, kMain, "press");
  keys(kMain, 1, "next key");
  take();
  fence_.no_progress();
  EXPECT_EQ(take(), Names{"press"});
  // The press misses the page too (a press the engine keeps for itself): the key waits no longer.
  fence_.no_progress();
  EXPECT_EQ(take(), Names{"next key"});
  // What went missing is forgotten: the next click waits for the next key only.
  display(Kind::Button, kMain, "second press");
  page_gets(kMain, 1);
  EXPECT_EQ(take(), Names{"second press"});
}

TEST_F(FenceTest, ANewDocumentOrAClosedPageHoldsNothingBack) {
  keys(kMain, 2);
  display(Kind::Button, kMain, "press");
  take();
  fence_.page_restarted(page(kMain));
  EXPECT_EQ(take(), Names{"press"});
  seen_[kMain] = {};

  keys(kDock, 2);
  display(Kind::Button, kDock, "dock press");
  display(Kind::Button, kMain, "panel press behind it");
  take();
  fence_.page_gone(page(kDock));
  EXPECT_EQ(take(), (Names{"dock press", "panel press behind it"}));
}

TEST_F(FenceTest, ACountBelowTheLastIsADocumentThatBeganUnseen) {
  keys(kMain, 3);
  page_gets(kMain, 3);
  keys(kMain, 2);
  display(Kind::Button, kMain, "press");
  take();
  seen_[kMain] = {};
  page_gets(kMain, 1);  // the reloaded page's first key: no progress on the two
  EXPECT_TRUE(take().empty());
  page_gets(kMain, 2);
  EXPECT_EQ(take(), Names{"press"});
}

}  // namespace
}  // namespace dorv::shell
