// The main() of the tests that read their own memory for secrets: as the program does, the clearing
// allocators go in before anything here uses OpenSSL.
#include <gtest/gtest.h>

#include "platform/wiping_allocators.h"

int main(int argc, char** argv) {
  dorv::install_wiping_allocators();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
