#include <sys/prctl.h>

#include "app/startup.h"
#include "platform/wiping_allocators.h"
#include "shell/webkit/webkit_backend.h"

int main() {
  // No other process of the same user may read this one's memory, attach to it or make it dump a
  // core: what the user pastes (API keys, bot tokens) lives here while it is used. The kernel then
  // keeps /proc/PID/mem and ptrace to privileged processes alone. The test launcher stays dumpable
  // so that WebDriver and the tests can drive it.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Before anything uses OpenSSL, which takes allocation functions only until it first allocates.
  dorv::install_wiping_allocators();
  // The program runs in the real window; the tests and the harness choose the headless back-end.
  // The web engine's page processes are closed in the same way; the test launcher leaves them open.
  return dorv::run_app([] { return dorv::shell::create_webkit_backend({.close_web_processes = true}); });
}
