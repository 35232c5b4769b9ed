#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

// A mutex around a value that remembers a fault: when an exception unwinds out of a scope that holds
// the lock, the mutex is poisoned for the rest of the process and every later holder is told so.
// Poison is never cleared; what a holder does with a poisoned lock is its own rule (as a rule: nothing).
// A mutex that guards no data of its own is PoisonMutex<>.
template <class T = std::monostate>
class PoisonMutex {
 public:
  // Holds the lock for its scope. An exception leaving that scope poisons the mutex.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > unwinding_at_entry_) owner_.poisoned_.store(true);
    }

    // Whether the mutex was already poisoned when this guard took it.
    bool poisoned() const { return was_poisoned_; }

    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(owner),
          lock_(owner.mutex_),
          unwinding_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}

    PoisonMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_entry_;
    bool was_poisoned_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock.
  Guard lock() { return Guard(*this); }

  bool poisoned() const { return poisoned_.load(); }

  // Runs body(value) under the lock, or on_poisoned() instead when the mutex is poisoned; both give the
  // same type. An exception out of body poisons the mutex and goes on to the caller.
  template <class Body, class OnPoisoned>
  std::invoke_result_t<Body&, T&> run(Body&& body, OnPoisoned&& on_poisoned) {
    Guard guard = lock();
    if (guard.poisoned()) return on_poisoned();
    return body(*guard);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};
