#include "app/startup.h"
#include "platform/wiping_allocators.h"
#include "shell/webkit/webkit_backend.h"

int main() {
  // Before anything uses OpenSSL, which takes allocation functions only until it first allocates.
  dorv::install_wiping_allocators();
  // The program runs in the real window; the tests and the harness choose the headless back-end.
  return dorv::run_app([] { return dorv::shell::create_webkit_backend(); });
}
