// The runtime's pools with jobs that throw: each such job fails alone, and the pools and the
// program go on.
#include "app/async_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/blocking_job.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

// More throwing jobs than either pool has threads: a thread that died with one would be gone.
constexpr int kManyJobs = 64;

TEST(AsyncRuntime, AThrowingJobFailsAloneAndThePoolsKeepWorking) {
  for (int i = 0; i < kManyJobs; ++i) {
    AsyncRuntime::shared().spawn_blocking([i] {
      if (i % 2 == 0) throw std::runtime_error("blocking job failed");
      throw i;
    });
    AsyncRuntime::shared().spawn([] { throw std::logic_error("task failed"); });
  }

  struct Case {
    const char* name;
    std::function<std::string()> job;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"a job that answers", [] { return std::string("done"); }, "done"},
      {"a job that throws a standard exception", []() -> std::string { throw std::runtime_error("x"); }, std::nullopt},
      {"a job that throws something else", []() -> std::string { throw 7; }, std::nullopt},
      {"a job after them", [] { return std::string("still running"); }, "still running"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_on_blocking_pool<std::string>(c.job), c.answer) << c.name;
  }

  // The task pool still runs what it is given.
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  AsyncRuntime::shared().spawn([ran] { ran->set_value(); });
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace dorv
