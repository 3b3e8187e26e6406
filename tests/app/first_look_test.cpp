// The look the page tells the program, kept in the data folder and served in the entry page's markup.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "app/first_look.h"
#include "embedded_assets.h"
#include "harness.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using testing::HarnessApp;

// Differs in every field from the fresh start's look used below, so a field that was not carried
// over shows up in a comparison.
const FirstLook kPorcelain{"white", "#faf9f6", true, "idle", "Just here"};

Json look_json(const FirstLook& look) { return first_look_json(look); }

// The page as built, before any look is put in. A missing asset gives an empty string, which the
// search for the first view's markup then reports.
std::string entry_page() {
  const auto bytes = config::embedded_assets().asset_bytes("/index.html");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The page as the running program hands it out, with the look it holds at that moment. Comparing
// it with `entry_page` tells whether a look was applied.
std::string served_entry_page(shell::App& app) {
  const shell::AssetResponse response = app.serve("/");
  return std::string(response.body.begin(), response.body.end());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FirstLookFrom, TakesOnlyAWholeLookOfItsForm) {
  // A whole look survives the way to JSON and back, which also shows that the refusals below start
  // from a value that would be taken.
  EXPECT_EQ(first_look_from(look_json(kPorcelain)), kPorcelain);
  struct Case {
    const char* name;
    const char* field;
    Json value;
  };
  // Each case spoils one field. The last colour has the right length but ends in g, the long
  // caption has 201 characters, and the broken one is a lead byte without its continuation.
  const std::vector<Case> refused = {
      {"a theme with markup", "theme", "white\"><script>"},
      {"an empty theme", "theme", ""},
      {"an upper-case theme", "theme", "White"},
      {"a colour name", "background", "white"},
      {"a short colour", "background", "#fff"},
      {"a colour with a non-hex digit", "background", "#faf9fg"},
      {"motion as text", "reducedMotion", "true"},
      {"a mood with a space", "mood", "just here"},
      {"a caption as a number", "caption", 3},
      {"a caption far too long", "caption", std::string(201, 'a')},
      {"a caption of broken UTF-8", "caption", std::string("\xc3", 1)},
  };
  for (const Case& c : refused) {
    Json value = look_json(kPorcelain);
    // The other four fields stay valid, so a refusal can only come from this one. Erasing it
    // afterwards shows that no field has a default to fall back on.
    value[c.field] = c.value;
    EXPECT_FALSE(first_look_from(value)) << c.name;
    value.erase(c.field);
    EXPECT_FALSE(first_look_from(value)) << c.name << ", the field left out";
  }
  EXPECT_FALSE(first_look_from(Json::array()));
}

TEST(FirstLookMarkup, ServesTheFirstViewInTheKeptLook) {
  const std::string page = entry_page();
  // Without this markup `with_first_look` would return the page unchanged, and the expectations
  // below would fail without saying why.
  ASSERT_NE(page.find("data-mood=\"greeting\""), std::string::npos) << "the entry page carries no first view";
  const std::string html = with_first_look(page, kPorcelain);
  EXPECT_NE(html.find("<html lang=\"en\" class=\"native\" data-theme=\"white\">"), std::string::npos);
  // `reducedMotion` becomes the class `reduced`; the theme is written here a second time, besides
  // the document element.
  EXPECT_NE(html.find("class=\"app native reduced\" data-theme=\"white\" data-mood=\"idle\">"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"eyebrow\">DORV</p><h2>Just here</h2>"), std::string::npos);
  EXPECT_EQ(html.find("class=\"chosen\""), std::string::npos) << "no quick mood shows the idle mood";
  EXPECT_EQ(html.find("data-theme=\"sage\""), std::string::npos);

  // Back to a fresh start's look: the built page again, byte for byte but the document's theme.
  const std::string fresh = with_first_look(html, FirstLook{"sage", "#101815", false, "greeting", "Hello, you"});
  // The look is applied to a page that already carries another one, so it must replace values as
  // well as add them. The built document element has no theme attribute; that one addition is the
  // only difference expected.
  std::string expected = page;
  const std::string document = "<html lang=\"en\" class=\"native\">";
  ASSERT_NE(expected.find(document), std::string::npos);
  expected.replace(expected.find(document), document.size(), "<html lang=\"en\" class=\"native\" data-theme=\"sage\">");
  EXPECT_EQ(fresh, expected);

  // Nothing kept: the page as built. A caption is text, never markup.
  EXPECT_EQ(with_first_look(page, FirstLook{}), page);
  // The ampersand of the caption must come out escaped once, and those of the new entities not
  // again. The mood `love` has a quick button, which gets the `chosen` class that `idle` left
  // unset.
  const std::string marked = with_first_look(page, FirstLook{"sage", "#101815", false, "love", "<b>&</b>"});
  EXPECT_NE(marked.find("<h2>&lt;b&gt;&amp;&lt;/b&gt;</h2>"), std::string::npos);
  EXPECT_NE(marked.find("aria-label=\"love\" class=\"chosen\""), std::string::npos);
  // A page without the first view's markup comes back as it was.
  const std::string bare = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
  EXPECT_EQ(with_first_look(bare, kPorcelain), bare);
}

TEST(FirstLookBackdrop, PaintsTheKeptPanelColourOrTheDefaultTheme) {
  const shell::Backdrop porcelain = first_look_backdrop(kPorcelain);
  // The colour is read in pairs of hex digits: #faf9f6 gives red 250, green 249 and blue 246.
  EXPECT_EQ((std::array{porcelain.red, porcelain.green, porcelain.blue}),
            (std::array<std::uint8_t, 3>{0xfa, 0xf9, 0xf6}));
  // An empty look has no colour to read, so the backdrop takes #101815, the background that goes
  // with the sage theme above.
  const shell::Backdrop fresh = first_look_backdrop(FirstLook{});
  EXPECT_EQ((std::array{fresh.red, fresh.green, fresh.blue}), (std::array<std::uint8_t, 3>{0x10, 0x18, 0x15}));
  EXPECT_EQ(fresh.lower_corner_radius, 24);
}

class KeptLook : public ::testing::Test {
 protected:
  // Must stay ahead of `folder_`, which refers to the path inside it: members are initialised in
  // the order they are declared.
  test::TempFolder temp_{"dorv-first-look"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(KeptLook, WhatThePageToldIsServedAtTheNextStart) {
  {
    // The block ends this run before the second harness starts, so the later one can know the look
    // only from the data folder.
    HarnessApp harness(testing::with_data_dir(folder_));
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(served_entry_page(harness.app()), entry_page()) << "a fresh folder serves the page as built";
    // Set up before the call; otherwise the rename could happen before anyone watches, and the
    // wait would last its full 30 seconds.
    test::FolderWatch watch(folder_);
    const auto answer = harness.call("remember_look", Json{{"look", look_json(kPorcelain)}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // This run serves the new look at once; the file follows off the main thread.
    EXPECT_NE(served_entry_page(harness.app()).find("data-theme=\"white\" data-mood=\"idle\""), std::string::npos);
    // The file takes its name by a rename once it is written whole.
    (void)watch.wait_for(
        IN_MOVED_TO, [](std::string_view name) { return name == "first-look.json"; }, std::chrono::seconds(30));
    // The result of the wait is dropped because this read decides: it passes if the file is there,
    // whether or not the rename was seen.
    ASSERT_EQ(read_first_look(folder_), kPorcelain) << "the look never reached the data folder";
    // A look with only a theme is refused whole. It must not disturb the kept one either, which
    // the second run confirms by still serving porcelain.
    const auto refused = harness.call("remember_look", Json{{"look", Json{{"theme", "white"}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Invalid look");
  }
  HarnessApp again(testing::with_data_dir(folder_));
  ASSERT_TRUE(again.start());
  EXPECT_EQ(served_entry_page(again.app()), with_first_look(entry_page(), kPorcelain));
  // Other pages and files are served as they are.
  const shell::AssetResponse script = again.app().serve("/assets/nothing-such.js");
  // A path with no asset behind it is answered with the entry page, and that page carries the kept
  // look too.
  EXPECT_EQ(std::string(script.body.begin(), script.body.end()), served_entry_page(again.app()));
}

TEST_F(KeptLook, AnUnreadableFileIsAFreshStart) {
  // In turn: an empty file, JSON cut short, a value that is no object, a look missing four fields,
  // and a complete look whose background is no hex colour.
  for (const std::string text :
       {"", "{", "[]", R"({"theme":"white"})",
        R"({"theme":"white","background":"red","reducedMotion":false,"mood":"idle","caption":""})"}) {
    {
      // The inner block closes the stream, so the text has reached the file before it is read.
      // `trunc` removes the text of the round before.
      std::ofstream out(folder_ / kFirstLookFile, std::ios::binary | std::ios::trunc);
      out << text;
    }
    EXPECT_EQ(read_first_look(folder_), FirstLook{}) << text;
  }
  // The last bad text is still in the file here, so this also shows that a write replaces an
  // unreadable look.
  ASSERT_TRUE(write_first_look(folder_, kPorcelain));
  EXPECT_EQ(read_first_look(folder_), kPorcelain);
  EXPECT_EQ(read_text(folder_ / kFirstLookFile).front(), '{');
}

}  // namespace
}  // namespace dorv
