#include "app/startup.h"
#include "common/allocator.h"

int main() {
  dorv::tune_allocator();
  return dorv::run_app();
}
