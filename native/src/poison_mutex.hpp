#pragma once
#include <atomic>
#include <exception>
#include <mutex>

// A mutex that remembers a failure: when an exception leaves a scope that holds the lock, the lock is
// poisoned for the rest of the process, and everyone who takes it later is told so. What the lock
// guarded may have been left half-changed, so callers treat a poisoned lock as "nothing to be trusted".
class PoisonMutex {
 public:
  // Holds the lock for as long as it lives.
  class [[nodiscard]] Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // An exception thrown after the guard was made is unwinding through its scope: the holder failed.
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_.store(true);
    }

    // Whether an earlier holder failed while holding the lock.
    bool poisoned() const { return owner_.poisoned_.load(); }

   private:
    PoisonMutex& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  Guard lock() { return Guard(*this); }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};
