#pragma once
// Wrong sign-in codes counted per e-mail address, so guessing stays bounded without a stranger
// being able to lock the owner out:
// - per address and client network (IPv4 /24, IPv6 /64): `otpMaxFailures` in a window locks that
//   network alone, so a stranger only locks themselves out;
// - per address across all networks: `otpFailureCeiling` in a window locks every network.
//
// Why the default ceiling of 48: a code is six decimal digits, so each guess at a fresh code
// finds it with a chance of 1 in 1,000,000 (1 in 999,996 at worst, the fifth of its
// `otpMaxAttempts` guesses). Without the ceiling, 5 attempts per code and 5 codes an hour allow
// 600 guesses a day: 6 in 10,000. A window of the default day starts at its first failure, so
// one day of 24 hours meets at most two windows: at most 96 wrong guesses, a chance below 96 in
// 999,996, that is under 1 in 10,000. One stranger's network stops at 20, so even two of them
// stay below the ceiling.
//
// Each guess is counted, and checked against its limit, by one atomic statement before its code
// is compared: concurrent guesses, from any number of processes sharing the database, never get
// more than the limit compared.
#include <cstdint>
#include <string>

#include "config.hpp"
#include "db/database.hpp"

namespace velmora::otp_failures {

// Counts a guess at `email` from the client at `client_ip` as a failure; false when the guess
// must be refused unseen, because the client's network or all networks together are at their limit.
bool count_guess(db::Database& db, const AuthSettings& auth, const std::string& email, const std::string& client_ip,
                 std::int64_t now_ms);

// The guess from `client_ip` was the right code: it is no failure, and the owner's own network
// starts afresh. The other networks keep their counts.
void right_guess(db::Database& db, const std::string& email, const std::string& client_ip);

}  // namespace velmora::otp_failures
