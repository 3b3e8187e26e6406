#include "shell/renderer_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace dorv::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::mutex choice_mutex;
std::optional<RendererChoice> chosen;
RendererFacts chosen_from;
// The GL renderer's name, asked off the window's thread; joined when the page asks, or at exit
// (the answer is declared first, so that it outlives the thread that writes it).
std::optional<std::string> gl_answer;
std::jthread gl_asker;

}  // namespace

bool is_software_gl(std::string_view gl_renderer) {
  // Mesa names its CPU renderers so ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software
  // Rasterizer", the old "swrast" and OpenSWR's "SWR (…)").
  const std::string name = lower(gl_renderer);
  for (std::string_view marker : {"llvmpipe", "softpipe", "software", "swrast", "swr ("}) {
    if (name.find(marker) != std::string::npos) return true;
  }
  return false;
}

RendererChoice choose_renderer(const RendererFacts& facts) {
  RendererChoice choice;
  const bool node = std::ranges::any_of(facts.render_nodes, &RenderNode::openable);
  const bool software_gl = facts.gl_renderer && (facts.gl_renderer->empty() || is_software_gl(*facts.gl_renderer));
  choice.software = !node || software_gl;
  if (facts.dmabuf_setting) {
    choice.user_setting = true;
    choice.disable_dmabuf = *facts.dmabuf_setting != "0";
  } else {
    choice.disable_dmabuf = choice.software;
  }
  return choice;
}

std::vector<RenderNode> find_render_nodes(const std::filesystem::path& directory) {
  std::vector<RenderNode> nodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    RenderNode node{entry.path().string(), false};
    const int fd = ::open(node.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      node.openable = true;
      ::close(fd);
    }
    nodes.push_back(std::move(node));
  }
  std::ranges::sort(nodes, {}, &RenderNode::path);
  return nodes;
}

std::string query_gl_renderer() {
  // A surfaceless display needs no window and no X connection: it is Mesa's own, on the first
  // render node it can drive, or its software renderer without one. WebKit's window side uses the
  // X11 display, so this one is ours alone to end.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return {};
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return {};
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return {};
  std::string name;
  if (epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") &&
      epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return name;
}

RendererFacts probe_renderer_facts() {
  RendererFacts facts;
  if (const char* setting = std::getenv(kDisableDmabufVariable)) facts.dmabuf_setting = setting;
  facts.render_nodes = find_render_nodes();
  return facts;
}

namespace {

// Under the lock: the choice made, asking the GL's name where a render node opens.
void choose_once() {
  if (chosen) return;
  chosen_from = probe_renderer_facts();
  chosen = choose_renderer(chosen_from);
  if (std::ranges::any_of(chosen_from.render_nodes, &RenderNode::openable)) {
    gl_asker = std::jthread([] { gl_answer = query_gl_renderer(); });
  }
}

}  // namespace

RendererChoice apply_renderer_choice() {
  std::lock_guard lock(choice_mutex);
  choose_once();
  if (!chosen->user_setting && chosen->disable_dmabuf) ::setenv(kDisableDmabufVariable, "1", 0);
  return *chosen;
}

RendererChoice renderer_in_use() {
  std::lock_guard lock(choice_mutex);
  choose_once();
  if (gl_asker.joinable()) {
    gl_asker.join();
    chosen_from.gl_renderer = gl_answer;
    // What the GPU draws with is known now; the renderer WebKit started with stays.
    chosen->software = choose_renderer(chosen_from).software;
  }
  return *chosen;
}

}  // namespace dorv::shell
