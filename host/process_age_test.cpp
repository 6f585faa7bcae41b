#include "host/process_age.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace bw::host {
namespace {

TEST(ProcessAge, IsPositiveAndGrowsWithTheProcess) {
  std::optional<double> first = processAgeMs();
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 0.0);
  // Clock ticks are 10 ms here: wait well past one.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::optional<double> second = processAgeMs();
  ASSERT_TRUE(second);
  EXPECT_GE(*second - *first, 50.0);
  EXPECT_LT(*second - *first, 60'000.0);
}

}  // namespace
}  // namespace bw::host
