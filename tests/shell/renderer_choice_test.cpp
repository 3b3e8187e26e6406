/*
 * Checks how the shell decides between GPU and software drawing, in three separate steps. Table
 * cases feed a user setting, a list of render nodes and a GL name to choose_renderer and compare
 * the three flags it returns. A second table checks the name test that tells a software GL, and
 * the last test runs the node search on a temporary folder. The first two tests use made-up
 * values, so their results do not depend on the machine's own GPU.
 */
#include "shell/renderer_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace dorv::shell {
namespace {

const std::vector<RenderNode> kNoNode{};
const std::vector<RenderNode> kUsableNode{{"/dev/dri/renderD128", true}};
const std::vector<RenderNode> kClosedNode{{"/dev/dri/renderD128", false}};
// The first node is closed and the second open, so a choice that looked at the first alone would
// wrongly report software.
const std::vector<RenderNode> kSecondUsable{{"/dev/dri/renderD128", false}, {"/dev/dri/renderD129", true}};

TEST(RendererChoice, FollowsTheGpuAndTheUsersOwnSetting) {
  struct Case {
    const char* what;
    // Unset leaves the choice to the GPU; "0" keeps DMA-BUF on, and any other text, even empty,
    // switches it off.
    std::optional<std::string> setting;
    std::vector<RenderNode> nodes;
    // No value means the GL was not asked and an open node is enough; an empty name means no
    // context could be made and counts as software.
    std::optional<std::string> gl;
    bool disable_dmabuf;
    bool software;
    bool user_setting;
  };
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const std::string amd = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)";
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // The setting decides disable_dmabuf but never software: "0" with no node gives false and true,
  // while "1" on a working GPU gives true and false.
  const std::vector<Case> cases = {
      {"a GPU and its driver", std::nullopt, kUsableNode, intel, false, false, false},
      {"another vendor's GPU", std::nullopt, kUsableNode, amd, false, false, false},
      {"the usable node is not the first", std::nullopt, kSecondUsable, amd, false, false, false},
      {"no render node (this machine)", std::nullopt, kNoNode, std::nullopt, true, true, false},
      {"no render node but a GL name", std::nullopt, kNoNode, intel, true, true, false},
      {"a node this user may not open", std::nullopt, kClosedNode, intel, true, true, false},
      {"a node, but Mesa draws in software", std::nullopt, kUsableNode, llvmpipe, true, true, false},
      {"a node, softpipe", std::nullopt, kUsableNode, "softpipe", true, true, false},
      {"a node, no GL context could be made", std::nullopt, kUsableNode, "", true, true, false},
      {"a node, the GL not asked yet", std::nullopt, kUsableNode, std::nullopt, false, false, false},
      {"no node, the GL not asked", std::nullopt, kNoNode, std::nullopt, true, true, false},
      {"the user switched DMA-BUF off on a GPU", "1", kUsableNode, intel, true, false, true},
      {"the user asked for DMA-BUF in software", "0", kNoNode, std::nullopt, false, true, true},
      {"any other value switches it off", "yes", kUsableNode, amd, true, false, true},
      {"an empty value switches it off too", "", kUsableNode, amd, true, false, true},
  };
  for (const Case& c : cases) {
    const RendererChoice choice = choose_renderer({c.setting, c.nodes, c.gl});
    EXPECT_EQ(choice.disable_dmabuf, c.disable_dmabuf) << c.what;
    EXPECT_EQ(choice.software, c.software) << c.what;
    EXPECT_EQ(choice.user_setting, c.user_setting) << c.what;
  }
}

TEST(RendererChoice, TellsSoftwareGlByName) {
  // "LLVM" alone proves nothing: the radeonsi name holds it and is hardware, while the llvmpipe
  // and SWR names are software.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"SWR (LLVM 11.0.1, 256 bits)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics)", false},
      {"AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.6)", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(is_software_gl(name), software) << name;
}

// A folder standing in for /dev/dri: only render nodes count, and one that cannot be opened is
// listed as such.
TEST(RendererChoice, FindsRenderNodesAndTriesEach) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("dri-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "renderD128") << "";
  std::ofstream(dir / "card0") << "";
  std::filesystem::create_directory(dir / "renderD129");  // a folder never opens for writing
  // The link's target does not exist, yet the link must still be listed, as the third node, and
  // marked not openable.
  std::filesystem::create_symlink(dir / "gone", dir / "renderD130");
  const auto nodes = find_render_nodes(dir);
  // Three of the four entries, as card0 is no render node; the assert also guards the indexing
  // below.
  ASSERT_EQ(nodes.size(), 3u);
  // Nodes are expected in name order, which a directory listing by itself does not promise.
  EXPECT_EQ(nodes[0].path, (dir / "renderD128").string());
  EXPECT_TRUE(nodes[0].openable);
  EXPECT_EQ(nodes[1].path, (dir / "renderD129").string());
  EXPECT_FALSE(nodes[1].openable);
  EXPECT_FALSE(nodes[2].openable);
  // A missing folder gives an empty list, not an exception.
  EXPECT_TRUE(find_render_nodes(dir / "missing").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorv::shell
