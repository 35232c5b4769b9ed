#include "poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

void fail_while_holding(PoisonMutex& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonMutex, AHolderThatFailsPoisonsTheLockForGood) {
  PoisonMutex mutex;
  EXPECT_FALSE(mutex.lock().poisoned());
  fail_while_holding(mutex);
  EXPECT_TRUE(mutex.poisoned());
  for (int i = 0; i < 3; ++i) {
    auto guard = mutex.lock();
    EXPECT_TRUE(guard.poisoned());
  }
}

TEST(PoisonMutex, AFailureHandledInsideTheScopeDoesNotPoison) {
  PoisonMutex mutex;
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(mutex.poisoned());
}

// A lock taken while an earlier failure is already unwinding (in a destructor) and released normally
// is no failure of its holder.
TEST(PoisonMutex, ALockTakenDuringUnwindingAndReleasedNormallyStaysClean) {
  PoisonMutex mutex;
  struct TakesLockOnUnwind {
    PoisonMutex& mutex;
    ~TakesLockOnUnwind() { auto guard = mutex.lock(); }
  };
  try {
    TakesLockOnUnwind taker{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonMutex, AFailureOnAnotherThreadPoisonsForEveryThread) {
  PoisonMutex mutex;
  std::thread([&] { fail_while_holding(mutex); }).join();
  EXPECT_TRUE(mutex.lock().poisoned());
}

TEST(PoisonMutex, SerializesItsHolders) {
  PoisonMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto guard = mutex.lock();
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
