#pragma once
// One real program for a whole suite of end-to-end tests: started before the suite's first test
// (its output in `Suite::output()`), ended after its last, and each test skipped without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/real_program.h"

namespace dorv::test {

template <class Suite>
class RealProgramSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    program_ = new RealProgram(Suite::output());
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
