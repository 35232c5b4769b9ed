/*
 * Deletes sign-in rows and rate counters that have aged past use, and runs such work on a timer
 * thread. purge_expired issues one DELETE per table, each with a cutoff derived from the current
 * time. PeriodicTask waits on a condition variable, so its destructor wakes and joins the thread
 * at once rather than after a full interval.
 */
#include "purge.hpp"

#include "log.hpp"

namespace velmora {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

const db::Statement kChallenges{"purge_pow", "DELETE FROM pow_challenges WHERE expires_at < $1"};
const db::Statement kCodes{"purge_otp_codes", "DELETE FROM otp_codes WHERE expires_at < $1"};
const db::Statement kSends{"purge_otp_sends", "DELETE FROM otp_sends WHERE sent_at < $1"};
const db::Statement kFailures{"purge_otp_failure_counts", "DELETE FROM otp_failure_counts WHERE window_start <= $1"};
// Ended attempts and QR sessions stay a day, so a late poll still learns how they ended.
const db::Statement kAttempts{"purge_attempts", "DELETE FROM desktop_attempts WHERE expires_at < $1"};
const db::Statement kQrSessions{"purge_qr", "DELETE FROM qr_sessions WHERE expires_at < $1"};
const db::Statement kCounters{"purge_rate_counters", "DELETE FROM rate_counters WHERE window_start < $1"};

}  // namespace

void purge_expired(db::Database& db, const Config& config, std::int64_t now_ms) {
    db.run(kChallenges, {now_ms});
    db.run(kCodes, {now_ms});
    // OTP sends are kept one hour (3,600,000 ms): at now 10,000,000, sends before 6,400,000 are
    // deleted.
    db.run(kSends, {now_ms - 3'600'000});
    // Failure windows that started at or before now minus the window length are deleted; a
    // 900-second window gives a cutoff of now - 900,000.
    db.run(kFailures, {now_ms - config.auth.otp_failure_window_seconds * 1000});
    db.run(kAttempts, {now_ms - kDayMs});
    db.run(kQrSessions, {now_ms - kDayMs});
    db.run(kCounters, {now_ms - config.rate_limits.window_seconds * 1000});
}

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> work)
    : interval_(interval), work_(std::move(work)) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_for returns true only once stopping_ is set. A timeout returns
        // false and runs the work, and a spurious wake-up does not run it early.
        while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
            // The lock is released during the work so the destructor can set stopping_;
            // destruction then waits for the round in progress to end.
            lock.unlock();
            try {
                work_();
            } catch (const std::exception& e) {
                log_error(std::string("background task failed: ") + e.what());
            }
            lock.lock();
        }
    });
}

PeriodicTask::~PeriodicTask() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex so the thread cannot miss it between its check and its
        // wait.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace velmora
