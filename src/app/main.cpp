#include "app/startup.h"
#include "platform/wiping_allocators.h"

int main() {
  // Before anything uses OpenSSL, which takes allocation functions only until it first allocates.
  dorv::install_wiping_allocators();
  return dorv::run_app();
}
