/*
 * Tests WaitingScripts as a bounded queue without duplicates. add puts a script at the newest
 * place and moves an earlier copy there, take returns the scripts oldest first and leaves the
 * queue empty, and past WaitingScripts::limit the oldest entries are dropped.
 */
#include "waiting_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Scripts = std::vector<std::string>;

TEST(WaitingScripts, KeepsEachScriptOnceAtItsNewestPlace) {
  struct Case {
    const char* name;
    Scripts added;
    Scripts taken;
  };
  const std::vector<Case> cases = {
      {"nothing waits", {}, {}},
      {"in the order asked", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a repeated script waits once", {"a", "a", "a"}, {"a"}},
      {"a repeat moves to its newest place", {"a", "b", "a"}, {"b", "a"}},
  };
  for (const Case& c : cases) {
    WaitingScripts waiting;
    for (const std::string& script : c.added) waiting.add(script);
    EXPECT_EQ(waiting.take(), c.taken) << c.name;
  }
}

TEST(WaitingScripts, PastTheLimitTheOldestAreDropped) {
  WaitingScripts waiting;
  // Adding limit + 5 numbered events should keep events 5 through limit + 4, with the first five
  // dropped.
  const std::size_t asked = WaitingScripts::limit + 5;
  for (std::size_t i = 0; i < asked; ++i) waiting.add("event " + std::to_string(i));
  const Scripts taken = waiting.take();
  ASSERT_EQ(taken.size(), WaitingScripts::limit);
  EXPECT_EQ(taken.front(), "event 5");
  EXPECT_EQ(taken.back(), "event " + std::to_string(asked - 1));
}

TEST(WaitingScripts, TakingEmptiesIt) {
  WaitingScripts waiting;
  waiting.add("a");
  EXPECT_EQ(waiting.take(), Scripts{"a"});
  // A second take with no adds in between returns nothing, and later adds start afresh.
  EXPECT_EQ(waiting.take(), Scripts{});
  waiting.add("b");
  EXPECT_EQ(waiting.take(), Scripts{"b"});
}

}  // namespace
