/*
 * Tests PoisonMutex: run(body, fallback) runs body under the lock and returns its result, but once
 * a body has thrown out of run, later calls return fallback's result instead. lock() still gives a
 * guard that reports poisoned() and reaches the value. Only an exception escaping run poisons;
 * handled ones and locks taken during unrelated unwinding do not.
 */
#include "poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PoisonMutex, RunsTheBodyUnderTheLockUntilAFaultEscapes) {
  PoisonMutex<std::string> guarded("idle");
  auto poisoned = [] { return std::string("poisoned"); };
  EXPECT_EQ(guarded.run([](std::string& value) { return value; }, poisoned), "idle");

  EXPECT_THROW(guarded.run(
                   [](std::string& value) -> std::string {
                     value = "half-changed";
                     throw std::runtime_error("fault");
                   },
                   poisoned),
               std::runtime_error);
  // The value keeps the half-made change and the mutex stays poisoned.
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_EQ(guarded.run([](std::string& value) { return value; }, poisoned), "poisoned");
  // The poison stays, and a guard still reaches the value it left behind.
  auto guard = guarded.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, "half-changed");
}

TEST(PoisonMutex, AFaultHandledInsideTheScopeDoesNotPoison) {
  PoisonMutex<> lock;
  lock.run(
      [](std::monostate&) {
        try {
          throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
      },
      [] {});
  EXPECT_FALSE(lock.poisoned());
}

// The destructor takes the lock while an unrelated exception unwinds; a mutex that poisoned on any
// guard released during unwinding would fail here.
TEST(PoisonMutex, TakingTheLockWhileAnEarlierFaultUnwindsDoesNotPoison) {
  PoisonMutex<int> guarded(0);
  struct TouchesOnUnwind {
    PoisonMutex<int>& mutex;
    ~TouchesOnUnwind() {
      auto guard = mutex.lock();
      ++*guard;
    }
  };
  try {
    TouchesOnUnwind touch{guarded};
    throw std::runtime_error("unrelated fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.poisoned());
  EXPECT_EQ(*guarded.lock(), 1);
}

TEST(PoisonMutex, KeepsHoldersApart) {
  PoisonMutex<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.run([](long& value) { ++value; }, [] {});
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads times 10000 increments gives 40000; any lost update would show the lock did not
  // keep holders apart.
  EXPECT_EQ(*counter.lock(), 40000);
}

}  // namespace
