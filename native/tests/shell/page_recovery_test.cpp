#include "page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::seconds;

struct Case {
  const char* name;
  std::vector<int> failures_at;  // seconds from the first failure
  bool last_recovers;
};

TEST(PageRecovery, GivesUpAtTheThirdFailureWithinAMinute) {
  const std::vector<Case> cases = {
      {"a first failure recovers", {0}, true},
      {"a second within the minute recovers", {0, 30}, true},
      {"a third within the minute gives up", {0, 1, 2}, false},
      {"a third just inside the minute gives up", {0, 30, 59}, false},
      {"the first has left the window after a minute", {0, 30, 60}, true},
      {"failures far apart never add up", {0, 61, 122, 183, 244}, true},
      {"two old and two new: the fourth makes three in its minute", {0, 50, 100, 105}, false},
  };
  for (const Case& c : cases) {
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::time_point{} + seconds(1000);
    bool recovered = true;
    for (int at : c.failures_at) recovered = recovery.recover(start + seconds(at));
    EXPECT_EQ(recovered, c.last_recovers) << c.name;
  }
}

TEST(PageRecovery, OnceGivenUpItStaysGivenUpWithinTheMinute) {
  PageRecovery recovery;
  const auto start = PageRecovery::Clock::time_point{} + seconds(1000);
  EXPECT_TRUE(recovery.recover(start));
  EXPECT_TRUE(recovery.recover(start + seconds(1)));
  EXPECT_FALSE(recovery.recover(start + seconds(2)));
  EXPECT_FALSE(recovery.recover(start + seconds(3)));
}

}  // namespace
