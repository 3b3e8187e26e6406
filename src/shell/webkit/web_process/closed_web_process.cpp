// Loaded by WebKit into each web process the shipped program starts (the web process's extensions
// folder), before the process loads any page. The page holds what the user types and pastes there
// (an API key among them) in its script heap and its document; WebKit starts the process as a new
// executable, which the kernel makes dumpable again, so without this any process of the same user
// could read that memory through /proc/PID/mem or ptrace. The test launcher loads no extension, so
// that the tests can look into its web processes.
#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
