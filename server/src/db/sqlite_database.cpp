/*
 * Runs the shared statements on SQLite. Each SqliteConnection owns one handle, sets it up when it
 * opens, and keeps one prepared statement per statement name, so later runs only reset, rebind and
 * step it. The $n placeholders are rewritten to ?n when a statement is first prepared. open_sqlite
 * opens one connection to check the path, then gives the Database a factory for more connections
 * to the same path.
 */
#include <sqlite3.h>

#include <map>

#include "db/database.hpp"

namespace velmora::db {
namespace {

// SQLite numbers parameters ?1, ?2, ...; the shared statements use PostgreSQL's $1, $2, ....
std::string sqlite_text(const char* sql) {
    // "$12" becomes "?12"; the digits stay, and ?NNN binds the same index that $NNN did.
    std::string out(sql);
    for (char& c : out) {
        if (c == '$') c = '?';
    }
    return out;
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string& path) {
        // NOMUTEX means SQLite does not lock this handle, so a connection must serve one thread at
        // a time.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // A failed open can still return a handle that holds the error; that handle is read
            // and then closed. A null handle means none could be allocated.
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw Error("cannot open SQLite database " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Foreign keys, and with them the schema's ON DELETE CASCADE, are enforced only when this
        // is set, and it is set per connection.
        exec("PRAGMA foreign_keys=ON");
    }

    ~SqliteConnection() override {
        for (auto& [name, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Rows run(const Statement& statement, const Params& params) override {
        sqlite3_stmt* stmt = prepared(statement);
        // Resetting and clearing first means a statement left mid-way by an earlier call starts
        // over with none of its old values bound.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (std::size_t i = 0; i < params.size(); ++i) {
            int index = static_cast<int>(i + 1);
            // Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so params need not
            // outlive the call.
            int rc = std::visit(
                [&](const auto& v) -> int {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt, index, v);
                    else return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
                },
                params[i]);
            if (rc != SQLITE_OK) fail(statement.name);
        }
        Rows rows;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // The message is copied before the reset, which leaves the cached statement ready
                // for the next call.
                std::string message = sqlite3_errmsg(db_);
                sqlite3_reset(stmt);
                throw Error(std::string(statement.name) + ": " + message);
            }
            int columns = sqlite3_column_count(stmt);
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // Only NULL and INTEGER keep their kind. REAL and BLOB columns are read as text
                // with their byte length.
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_NULL: values.emplace_back(nullptr); break;
                    case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
                    default: {
                        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        values.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                    }
                }
            }
            rows.emplace_back(std::move(values));
        }
        sqlite3_reset(stmt);
        return rows;
    }

    // IMMEDIATE takes the write lock at BEGIN, so a transaction never fails later while upgrading
    // a read lock; waiting for that lock is covered by the busy timeout.
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override { exec("ROLLBACK"); }
    void execute_schema(const std::string& sql) override { exec(sql.c_str()); }
    void lock_schema() override {}  // BEGIN IMMEDIATE already holds the database's write lock.

private:
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw Error(std::string(sql) + ": " + text);
        }
    }

    sqlite3_stmt* prepared(const Statement& statement) {
        // The cache is keyed by name, so two statements with one name would share the first one's
        // SQL; names must be unique.
        auto it = statements_.find(statement.name);
        if (it != statements_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        std::string text = sqlite_text(statement.sql);
        if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            fail(statement.name);
        }
        statements_.emplace(statement.name, stmt);
        return stmt;
    }

    [[noreturn]] void fail(const char* what) { throw Error(std::string(what) + ": " + sqlite3_errmsg(db_)); }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path) {
    // An empty path would make SQLite open a private temporary database, so it is refused.
    if (path.empty()) throw Error("SQLite database path is empty");
    // Open once now so a bad path fails at start-up, not at the first request.
    auto first = std::make_unique<SqliteConnection>(path);
    auto database = std::make_unique<Database>([path] { return std::make_unique<SqliteConnection>(path); }, 64);
    database->with([](Connection&) {});
    first.reset();
    return database;
}

}  // namespace velmora::db
