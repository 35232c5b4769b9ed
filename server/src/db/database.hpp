#pragma once
// Storage interface shared by the SQLite and PostgreSQL back-ends. Statements are written once,
// with $1, $2, ... placeholders, and every one runs prepared on the connection that executes it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace asio {
class io_context;
}

namespace velmora::db {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Params = std::vector<Value>;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A named statement; the name keys the per-connection prepared-statement cache.
struct Statement {
    const char* name;
    const char* sql;
};

class Row {
public:
    explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
    bool is_null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(values_.at(i)); }
    std::int64_t integer(std::size_t i) const;
    std::string text(std::size_t i) const;
    std::optional<std::int64_t> opt_integer(std::size_t i) const;
    std::optional<std::string> opt_text(std::size_t i) const;

private:
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

// The rows of a statement, or why it failed.
using RowsOrError = std::variant<Rows, Error>;
using ReadDone = std::function<void(RowsOrError)>;

// Statements answered without blocking the calling thread: each read is sent at once and `done`
// runs on a thread of the network loop when its rows arrive.
class Reads {
public:
    virtual ~Reads() = default;
    virtual void read(const Statement& statement, const Params& params, ReadDone done) = 0;
};

// One connection, used by one thread at a time.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Rows run(const Statement& statement, const Params& params) = 0;
    // A write transaction; SQLite takes its write lock at the start so two writers never deadlock.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Fixed schema text only (DDL cannot be prepared); never built from outside input.
    virtual void execute_schema(const std::string& sql) = 0;
    // Serialises schema changes between processes that share the database (inside a transaction).
    virtual void lock_schema() = 0;
};

class Database {
public:
    using Factory = std::function<std::unique_ptr<Connection>()>;
    using ReadsFactory = std::function<std::unique_ptr<Reads>(asio::io_context&, std::size_t connections)>;
    // `reads`: the storage's non-blocking reads; without them read() runs on a pooled connection.
    Database(Factory factory, std::size_t max_idle, ReadsFactory reads = {});
    ~Database();

    // Non-blocking reads from now on, over `connections` connections served by `io`'s threads.
    // stop_reads() must run before `io` is destroyed.
    void serve_reads_on(asio::io_context& io, std::size_t connections);
    void stop_reads();

    // Runs one statement outside any transaction and hands its rows, or its failure, to `done`:
    // at once on this thread, or later on a network thread once the storage answers.
    void read(const Statement& statement, const Params& params, ReadDone done);

    // Opens connections until `count` wait idle (at most the pool's limit), so the first burst of
    // requests after start neither waits for connecting nor has several threads connect at once.
    void open_idle(std::size_t count);

    // Runs `work` with a connection from the pool; statements outside a transaction commit at once.
    template <typename F>
    auto with(F&& work) {
        Lease lease(*this);
        return work(*lease.connection);
    }

    // Runs `work` inside one transaction, committed when `work` returns, rolled back when it throws.
    template <typename F>
    auto transaction(F&& work) {
        Lease lease(*this);
        Connection& c = *lease.connection;
        c.begin();
        try {
            if constexpr (std::is_void_v<decltype(work(c))>) {
                work(c);
                c.commit();
            } else {
                auto result = work(c);
                c.commit();
                return result;
            }
        } catch (...) {
            try {
                c.rollback();
            } catch (...) {
                lease.discard = true;
            }
            throw;
        }
    }

    Rows run(const Statement& statement, const Params& params = {}) {
        return with([&](Connection& c) { return c.run(statement, params); });
    }

private:
    struct Lease {
        explicit Lease(Database& db);
        ~Lease();
        Database& owner;
        std::unique_ptr<Connection> connection;
        bool discard = false;
    };
    struct Pool;
    std::unique_ptr<Pool> pool_;
    ReadsFactory reads_factory_;
    std::unique_ptr<Reads> reads_;
};

// "sqlite:PATH" (or a bare path ending in .db/.sqlite), or a PostgreSQL URI / "postgres:CONNINFO".
std::unique_ptr<Database> open(const std::string& url);
std::unique_ptr<Database> open_sqlite(const std::string& path);
std::unique_ptr<Database> open_postgres(const std::string& conninfo);

// Brings the schema up to date; safe to run from several processes at once.
void migrate(Database& database);

}  // namespace velmora::db
