#include "config/app_context.h"

#include <gtest/gtest.h>

#include "asset_table_cases.h"
#include "config/security.h"

namespace dorv::test {
namespace {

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
  EXPECT_EQ(context->assets, &assets());
  // The build system's project version and the program's own version text are one value.
  EXPECT_EQ(config::kVersionText, DORV_TEST_PROJECT_VERSION);
}

TEST(GenerateContext, MainWindowHasEveryConfiguredOption) {
  const auto context = config::generate_context(assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_EQ(context->windows.size(), 1u);
  const shell::WindowConfig& window = context->windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Dorv");
  EXPECT_EQ(window.width, 520);
  EXPECT_EQ(window.height, 120);
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
  EXPECT_EQ(window.min_width, 320);
  EXPECT_EQ(window.min_height, 16);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.transparent);
  EXPECT_TRUE(window.shadow);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.maximizable);
  EXPECT_TRUE(window.minimizable);
  EXPECT_TRUE(window.closable);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focus);
  EXPECT_FALSE(window.always_on_top);
  EXPECT_FALSE(window.skip_taskbar);
  EXPECT_FALSE(window.drag_drop_handler);
  EXPECT_FALSE(window.zoom_hotkeys);
  EXPECT_FALSE(window.incognito);
  EXPECT_TRUE(window.autofill);
}

TEST(GenerateContext, SecurityIsThePolicyAndTheOneCapabilityOfTheMainWindow) {
  const auto context = config::generate_context(assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->security.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "frame-src 'none'; base-uri 'self'");
  ASSERT_EQ(context->security.capabilities.size(), 1u);
  const shell::Capability& capability = context->security.capabilities.front();
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability.local_content_only);
  EXPECT_EQ(capability.permissions,
            (std::vector<std::string>{"paths:default", "event:default", "window:default", "webview:default",
                                      "app:default", "image:default", "resources:default", "menu:default",
                                      "tray:default", "window:allow-start-dragging"}));
}

TEST(GenerateContext, FailsWhenTheVersionIsNoSemanticVersion) {
  for (const std::string_view version : {"", "0.10", "v0.10.19", "0.10.019", "0.10.19-", "0.10.19.1"}) {
    SCOPED_TRACE(version);
    config::Identity identity = config::kIdentity;
    identity.version_text = version;
    const auto context = config::generate_context(assets(), identity);
    ASSERT_FALSE(context.has_value());
    EXPECT_NE(context.error().find("version"), std::string::npos) << context.error();
  }
}

}  // namespace
}  // namespace dorv::test
