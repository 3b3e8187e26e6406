/*
 * Builds the application context with config::generate_context over the first asset table and
 * compares the result, part by part, with values written out here: package data, the one window,
 * the security policy and its capability. Each test makes a context of its own, so none depends on
 * another having run. The last test goes the other way and passes in identities with a bad version
 * text, which have to come back as an error and not as a context.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "asset_table_cases.h"
#include "common/json.h"
#include "config/security.h"

namespace dorv::shell {

// The JSON form of a window's options, for comparing a whole configuration at once. The binding
// below stops the build when an option is added that this form does not list.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(WindowConfig, label, page, title, width, height, x, y, min_width, min_height,
                                   decorations, transparent, shadow, resizable, maximizable, minimizable, closable,
                                   visible, focus, always_on_top, skip_taskbar, drag_drop_handler, zoom_hotkeys,
                                   incognito, autofill)
namespace {
// A structured binding has to name exactly as many variables as the struct has members, so a new
// option fails to compile here. The count is all it checks; the macro's list and the golden JSON
// below have to be extended by hand as well. The function is never called, compiling it is the
// whole check.
[[maybe_unused]] void every_option_is_listed(const WindowConfig& window) {
  [[maybe_unused]] const auto& [label, page, title, width, height, x, y, min_width, min_height, decorations,
                                transparent, shadow, resizable, maximizable, minimizable, closable, visible, focus,
                                always_on_top, skip_taskbar, drag_drop_handler, zoom_hotkeys, incognito, autofill] =
      window;
}
}  // namespace

}  // namespace dorv::shell

namespace dorv::test {
namespace {

// The vector is gone once this returns, but its case holds a pointer, so the reference leads to
// the table itself and not into the vector.
const shell::AssetSource& assets() { return *asset_table_cases().front().table; }

TEST(GenerateContext, CarriesTheIdentityAndTheParsedVersion) {
  const auto context = config::generate_context(assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  const shell::PackageInfo& package = context->package;
  EXPECT_EQ(package.product_name, "Dorv");
  EXPECT_EQ(package.version_text, "0.10.19");
  EXPECT_EQ(package.version, (shell::SemanticVersion{0, 10, 19, "", ""}));
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "A local-first desktop companion");
  EXPECT_EQ(package.code_name, "dorv");
  EXPECT_EQ(package.identifier, "app.dorv.companion");
  // Compares addresses: the context refers to the caller's table and holds no copy, so the table
  // has to outlive the context.
  EXPECT_EQ(context->assets, &assets());
  // The build system's project version and the program's own version text are one value.
  EXPECT_EQ(config::kVersionText, DORV_TEST_PROJECT_VERSION);
}

// The whole configuration of the one window, as it was chosen; a change to any option shows here
// as a difference of this one document.
constexpr std::string_view kMainWindowGolden = R"({
  "label": "main", "page": "index.html", "title": "Dorv",
  "width": 520, "height": 120, "x": 0, "y": 0, "min_width": 320, "min_height": 16,
  "decorations": false, "transparent": true, "shadow": true, "resizable": false,
  "maximizable": true, "minimizable": true, "closable": true, "visible": true, "focus": true,
  "always_on_top": false, "skip_taskbar": false, "drag_drop_handler": false, "zoom_hotkeys": false,
  "incognito": false, "autofill": true
})";

TEST(GenerateContext, MainWindowIsTheGoldenConfiguration) {
  const auto context = config::generate_context(assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_EQ(context->windows.size(), 1u);
  EXPECT_EQ(SortedJson(context->windows.front()), SortedJson::parse(kMainWindowGolden));
}

TEST(GenerateContext, SecurityIsThePolicyAndTheOneCapabilityOfTheMainWindow) {
  const auto context = config::generate_context(assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  // Written out in full and not taken from config::kContentSecurityPolicy, so an edit to the
  // configured text has to be repeated here.
  EXPECT_EQ(context->security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "frame-src 'none'; base-uri 'self'");
  ASSERT_EQ(context->security.capabilities.size(), 1u);
  const shell::Capability& capability = context->security.capabilities.front();
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability.local_content_only);
  // Compared as a list, so the order of the permissions counts too.
  EXPECT_EQ(capability.permissions,
            (std::vector<std::string>{"paths:default", "event:default", "window:default", "webview:default",
                                      "app:default", "image:default", "resources:default", "menu:default",
                                      "tray:default", "window:allow-start-dragging"}));
}

TEST(GenerateContext, FailsWhenTheVersionIsNoSemanticVersion) {
  for (const std::string_view version : {"", "0.10", "v0.10.19", "0.10.019", "0.10.19-", "0.10.19.1"}) {
    SCOPED_TRACE(version);
    // A copy of the valid identity with one field changed, so a refusal can come from the version
    // text alone. 0.10.019 fails for its leading zero, 0.10.19- for its empty pre-release part.
    config::Identity identity = config::kIdentity;
    identity.version_text = version;
    const auto context = config::generate_context(assets(), identity);
    ASSERT_FALSE(context.has_value());
    EXPECT_NE(context.error().find("version"), std::string::npos) << context.error();
  }
}

}  // namespace
}  // namespace dorv::test
