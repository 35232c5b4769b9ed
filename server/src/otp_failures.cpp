#include "otp_failures.hpp"

#include "network_range.hpp"

namespace velmora::otp_failures {
namespace {

// The network of the count across all networks; no client network is written so.
const std::string kAllNetworks = "*";

// A window starts at its first failure; a failure after it has passed starts the next one.
const db::Statement kCount{
    "otp_failure_count",
    "INSERT INTO otp_failure_counts (email, network, window_start, count) VALUES ($1, $2, $3, 1) "
    "ON CONFLICT (email, network) DO UPDATE SET "
    "count = CASE WHEN otp_failure_counts.window_start > $4 THEN otp_failure_counts.count + 1 ELSE 1 END, "
    "window_start = CASE WHEN otp_failure_counts.window_start > $4 THEN otp_failure_counts.window_start "
    "ELSE excluded.window_start END "
    "RETURNING count"};
const db::Statement kUncount{"otp_failure_uncount",
                             "UPDATE otp_failure_counts SET count = count - 1 "
                             "WHERE email = $1 AND network = $2 AND count > 0"};
const db::Statement kForget{"otp_failure_forget", "DELETE FROM otp_failure_counts WHERE email = $1 AND network = $2"};

std::string network_of(const std::string& client_ip) { return client_network(client_ip, 24); }

std::int64_t count(db::Database& db, const std::string& email, const std::string& network, std::int64_t now_ms,
                   std::int64_t window_ms) {
    return db.run(kCount, {email, network, now_ms, now_ms - window_ms}).at(0).integer(0);
}

}  // namespace

bool count_guess(db::Database& db, const AuthSettings& auth, const std::string& email, const std::string& client_ip,
                 std::int64_t now_ms) {
    std::int64_t window_ms = auth.otp_failure_window_seconds * 1000;
    // The network's count first: a locked network's guesses then never reach the ceiling, so a
    // stranger who goes on guessing from it does not lock out the others.
    if (count(db, email, network_of(client_ip), now_ms, window_ms) > auth.otp_max_failures) return false;
    return count(db, email, kAllNetworks, now_ms, window_ms) <= auth.otp_failure_ceiling;
}

void right_guess(db::Database& db, const std::string& email, const std::string& client_ip) {
    db.run(kForget, {email, network_of(client_ip)});
    db.run(kUncount, {email, kAllNetworks});
}

}  // namespace velmora::otp_failures
