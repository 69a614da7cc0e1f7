// The process's limit on open files: raised to its hard limit at the start,
// never lowered. Each case changes the limit in a child process only.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "TestUtils.h"
#include "uOSUtils.h"

namespace {

// Each case sets soft and hard limits in a child process, raises them, and reports the limit
// before, the soft and hard limits after, and what OpenFileLimit says. Soft 256 with hard H must
// read "256 -> H/H, reported H". The hard limit must exceed 300 so the lowered case really lowers
// it, and a child cannot raise its hard limit back, so that case ends at 300/300.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOneAndNeverLowered) {
  rlimit Own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Own), 0);
  ASSERT_NE(Own.rlim_max, RLIM_INFINITY);
  ASSERT_GT(Own.rlim_max, 300u) << "the hard limit is too low for this test";
  const struct {
    const char* Name;
    rlim_t Soft;
    rlim_t Hard;
  } Cases[] = {
      {"soft below hard", 256, Own.rlim_max},
      {"soft at a lowered hard", 300, 300},
      {"soft at hard", Own.rlim_max, Own.rlim_max},
  };
  for (const auto& Case : Cases) {
    const std::string Outcome = RunInChildProcess([&Case] {
      const rlimit Set{Case.Soft, Case.Hard};
      if (setrlimit(RLIMIT_NOFILE, &Set) != 0)
        return std::string("cannot set");
      const size_t Before = OpenFileLimit();
      RaiseOpenFileLimit();
      rlimit After{};
      getrlimit(RLIMIT_NOFILE, &After);
      return std::to_string(Before) + " -> " + std::to_string(After.rlim_cur) + "/" +
             std::to_string(After.rlim_max) + ", reported " + std::to_string(OpenFileLimit());
    });
    const std::string Hard = std::to_string(Case.Hard);
    EXPECT_EQ(Outcome, std::to_string(Case.Soft) + " -> " + Hard + "/" + Hard + ", reported " + Hard)
        << "case: " << Case.Name;
  }
}

}  // namespace
