#pragma once
// Which of WebKit's two ways of showing the page suits this machine, and whether the page's drawings
// are done by a GPU at all. WebKit's default (DMA-BUF) renderer hands the web process's frames to
// the window as GPU buffers; its shared-memory path reads every frame back through the CPU, which
// costs little when the GL is Mesa's software renderer anyway and starts faster there, but costs a
// WebGL canvas dearly on a real GPU.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::shell {

// The environment variable through which WebKit's DMA-BUF renderer is switched off.
inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct RenderNode {
  std::string path;
  bool openable = false;  // could be opened for reading and writing by this process
};

struct RendererFacts {
  // The variable as the user's environment has it, or nothing when it is unset.
  std::optional<std::string> dmabuf_setting;
  // The GPU render nodes found (/dev/dri/renderD*).
  std::vector<RenderNode> render_nodes;
  // GL_RENDERER of a GL context made in this process (empty when none could be made), or nothing
  // while it is not known: then a usable render node is taken at its word.
  std::optional<std::string> gl_renderer;
};

struct RendererChoice {
  bool disable_dmabuf = true;  // WebKit shows the page through shared memory
  bool software = true;        // the page's GL is drawn by the CPU
  bool user_setting = false;   // the DMA-BUF choice is the user's own, not ours
};

// True when the GL renderer's name is one of Mesa's (or a driver's) CPU renderers.
bool is_software_gl(std::string_view gl_renderer);

// The choice from the facts: a usable render node and a hardware GL renderer (or one not known yet)
// keep WebKit's default renderer; anything else takes the shared-memory path. A value of the variable in the user's
// environment is kept, as WebKit reads it (any value other than "0" switches DMA-BUF off).
RendererChoice choose_renderer(const RendererFacts& facts);

// The render nodes in `directory`, each tried for opening (and closed at once).
std::vector<RenderNode> find_render_nodes(const std::filesystem::path& directory = "/dev/dri");

// GL_RENDERER of a surfaceless EGL context, or empty when EGL or the context is not there.
std::string query_gl_renderer();

// The facts that cost nothing to learn: the variable and the render nodes.
RendererFacts probe_renderer_facts();

// Chooses from the render nodes and the variable, sets the variable when the choice is ours, and
// keeps the choice for `renderer_in_use`. Call before the first web view is made. Where a render
// node opens, the GL renderer's name (some 20 ms of loading the driver) is asked on a thread of its
// own, so the start does not wait for it.
RendererChoice apply_renderer_choice();

// Whether the page's GL is drawn in software, with the GL renderer's name once it is known (waiting
// for the thread that asks it); the DMA-BUF choice is the one made at start. Without
// `apply_renderer_choice`, the facts are probed here, once.
RendererChoice renderer_in_use();

}  // namespace dorv::shell
