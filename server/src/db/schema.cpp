// One schema for both back-ends: only types and statements that SQLite and PostgreSQL read alike.
// Times are milliseconds since 1970 (BIGINT); flags are INTEGER 0/1.
#include "db/database.hpp"

namespace velmora::db {
namespace {

// The migration at index i is schema version i + 1, so a new one must be appended at the end, and
// a shipped one must never be edited or moved, because a database that recorded its number never
// runs it again. Each string holds several statements and goes to execute_schema as one text.
// Migration 3 carries each address's old failures over as one '*' row. For example, failures at
// 100, 200 and 300 become (address, '*', 100, 3).
const char* const kMigrations[] = {
    // 1: accounts, sessions, sign-in flows, devices, catalog, payment.
    R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  node_uuid TEXT NOT NULL UNIQUE,
  created_at BIGINT NOT NULL,
  plan_code TEXT,
  entitlement_expires_at BIGINT,
  purchased INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  device_id TEXT,
  revoked TEXT
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_device ON sessions(device_id);
CREATE TABLE pow_challenges (
  challenge TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  difficulty INTEGER NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE TABLE otp_codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  attempts INTEGER NOT NULL,
  sent_at BIGINT NOT NULL
);
CREATE TABLE otp_sends (email TEXT NOT NULL, sent_at BIGINT NOT NULL);
CREATE INDEX otp_sends_email ON otp_sends(email, sent_at);
CREATE TABLE desktop_attempts (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  platform TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  poll_token_hash TEXT NOT NULL,
  state_hash TEXT NOT NULL UNIQUE,
  nonce TEXT NOT NULL,
  status TEXT NOT NULL,
  error_code TEXT,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE TABLE qr_sessions (
  poll_hash TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL UNIQUE,
  platform TEXT NOT NULL,
  status TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  last_poll_at BIGINT
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  client_uuid TEXT NOT NULL UNIQUE,
  platform TEXT NOT NULL,
  app_version TEXT,
  locale TEXT,
  memory_mb BIGINT,
  model TEXT,
  os_version TEXT,
  timezone TEXT,
  created_at BIGINT NOT NULL,
  last_seen_at BIGINT NOT NULL
);
CREATE INDEX devices_user ON devices(user_id, last_seen_at);
CREATE TABLE plans (
  code TEXT PRIMARY KEY,
  period TEXT NOT NULL UNIQUE,
  period_days INTEGER NOT NULL,
  monthly_amount_minor BIGINT NOT NULL,
  period_amount_minor BIGINT NOT NULL,
  currency TEXT NOT NULL
);
CREATE TABLE payment_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  plan_code TEXT NOT NULL,
  period_days INTEGER NOT NULL,
  amount_minor BIGINT NOT NULL,
  currency TEXT NOT NULL,
  provider TEXT NOT NULL,
  status TEXT NOT NULL,
  provider_ref TEXT,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  paid_at BIGINT
);
CREATE INDEX payment_sessions_user ON payment_sessions(user_id, status);
CREATE TABLE nodes (
  name TEXT PRIMARY KEY,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  params TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE regions (network TEXT PRIMARY KEY, city TEXT NOT NULL);
)sql",
    // 2: the code key leaves the database; indexes for the background purge; failed code checks
    // and per-client request counters.
    R"sql(
DELETE FROM settings WHERE key = 'otp_pepper';
CREATE INDEX pow_challenges_expiry ON pow_challenges(expires_at);
CREATE INDEX otp_codes_expiry ON otp_codes(expires_at);
CREATE INDEX otp_sends_time ON otp_sends(sent_at);
CREATE INDEX desktop_attempts_expiry ON desktop_attempts(expires_at);
CREATE INDEX qr_sessions_expiry ON qr_sessions(expires_at);
CREATE TABLE otp_failures (email TEXT NOT NULL, failed_at BIGINT NOT NULL);
CREATE INDEX otp_failures_email ON otp_failures(email, failed_at);
CREATE INDEX otp_failures_time ON otp_failures(failed_at);
CREATE TABLE rate_counters (key TEXT PRIMARY KEY, window_start BIGINT NOT NULL, count INTEGER NOT NULL);
CREATE INDEX rate_counters_window ON rate_counters(window_start);
)sql",
    // 3: wrong codes counted per address and client network ('*': all networks), one row each,
    // so a guess is counted and checked in one statement. The counts so far go on as the ceiling's.
    R"sql(
CREATE TABLE otp_failure_counts (
  email TEXT NOT NULL,
  network TEXT NOT NULL,
  window_start BIGINT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (email, network)
);
CREATE INDEX otp_failure_counts_window ON otp_failure_counts(window_start);
INSERT INTO otp_failure_counts (email, network, window_start, count)
  SELECT email, '*', MIN(failed_at), COUNT(*) FROM otp_failures GROUP BY email;
DROP TABLE otp_failures;
)sql",
};

// IF NOT EXISTS lets every start run this; the table gets one row per migration applied.
const Statement kCreateVersions{"schema_versions_create",
                                "CREATE TABLE IF NOT EXISTS schema_versions (version INTEGER PRIMARY KEY)"};
// COALESCE turns the NULL that MAX gives on an empty table into 0, so a new database runs every
// migration from 1.
const Statement kCurrentVersion{"schema_version", "SELECT COALESCE(MAX(version), 0) FROM schema_versions"};
// $1 is the version number; the SQLite back-end rewrites it to ?1.
const Statement kRecordVersion{"schema_version_record", "INSERT INTO schema_versions (version) VALUES ($1)"};

}  // namespace

// lock_schema comes before the version is read, so the read and every migration after it happen
// under that lock, inside the one transaction callback.
void migrate(Database& database) {
    database.transaction([](Connection& c) {
        c.lock_schema();
        c.execute_schema(kCreateVersions.sql);
        // The aggregate always yields exactly one row, even on an empty table, so at(0) finds it.
        std::int64_t current = c.run(kCurrentVersion, {}).at(0).integer(0);
        std::int64_t version = 0;
        // Versions count positions from 1. With current 2 and three migrations, the first two are
        // skipped and only the third runs, recorded as 3.
        for (const char* migration : kMigrations) {
            ++version;
            if (version <= current) continue;
            c.execute_schema(migration);
            // Each version is recorded right after its statements, in the same transaction, so a
            // schema change and its record go together.
            c.run(kRecordVersion, {version});
        }
    });
}

}  // namespace velmora::db
