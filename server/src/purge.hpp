#pragma once
// Expired sign-in rows and old rate counters, deleted in the background rather than by the
// requests that anyone may send.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "clock.hpp"
#include "config.hpp"
#include "db/database.hpp"

namespace velmora {

// Deletes every row that no request can use any more (each by an indexed time column).
void purge_expired(db::Database& db, const Config& config, std::int64_t now_ms);

// Runs `work` every `interval` on a thread of its own until destroyed; a failure is logged and the
// next round comes all the same.
class PeriodicTask {
public:
    PeriodicTask(std::chrono::milliseconds interval, std::function<void()> work);
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

private:
    std::chrono::milliseconds interval_;
    std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmora
