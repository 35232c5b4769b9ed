/*
 * Keeps a sliding window of recent engine failures to decide on recovery.
 */
#include "page_recovery.hpp"

bool PageRecovery::recover(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window) recent_.pop_front();
  recent_.push_back(now);
  return static_cast<int>(recent_.size()) < limit;
}
