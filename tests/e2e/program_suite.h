#pragma once
// A suite of end-to-end tests that share one real program: started before the suite's first test,
// ended after its last; every test is skipped where there is no X display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/real_program.h"

namespace dorv::test {

class ProgramSuite : public ::testing::Test {
 protected:
  // For the suite's SetUpTestSuite: the program, with its logs and screenshots under `output`.
  static void open_program(const std::filesystem::path& output) {
    if (!std::getenv("DISPLAY")) return;
    program_ = new RealProgram(output);
    started_ = program_->start();
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    ASSERT_TRUE(started_) << started_.error();
  }

  static WebDriverSession& page() { return program_->page(); }

  static inline RealProgram* program_ = nullptr;
  static inline Status started_ = failure("not started");
};

}  // namespace dorv::test
