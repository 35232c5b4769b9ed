/*
 * Implements the storage front end. Row accessors accept values stored as integers or as text. A
 * pool of idle connections is lent out through Lease. read() uses the storage's non-blocking reads
 * once serve_reads_on has created them. open() dispatches a URL to a back-end.
 */
#include "db/database.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace velmora::db {

std::int64_t Row::integer(std::size_t i) const {
    const Value& v = values_.at(i);
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    // A back-end may return numbers as text, so strings are parsed; a non-numeric string makes
    // std::stoll throw.
    if (auto s = std::get_if<std::string>(&v)) return std::stoll(*s);
    throw Error("column " + std::to_string(i) + " is null");
}

std::string Row::text(std::size_t i) const {
    const Value& v = values_.at(i);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
    // Null reads as an empty string; opt_text tells the two apart.
    return {};
}

std::optional<std::int64_t> Row::opt_integer(std::size_t i) const {
    if (is_null(i)) return std::nullopt;
    return integer(i);
}

std::optional<std::string> Row::opt_text(std::size_t i) const {
    if (is_null(i)) return std::nullopt;
    return text(i);
}

struct Database::Pool {
    Factory factory;
    std::size_t max_idle;
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;
};

Database::Database(Factory factory, std::size_t max_idle, ReadsFactory reads)
    : pool_(std::make_unique<Pool>()), reads_factory_(std::move(reads)) {
    pool_->factory = std::move(factory);
    pool_->max_idle = max_idle;
}

Database::~Database() = default;

void Database::serve_reads_on(asio::io_context& io, std::size_t connections) {
    if (reads_factory_) reads_ = reads_factory_(io, std::max<std::size_t>(1, connections));
}

void Database::stop_reads() { reads_.reset(); }

void Database::read(const Statement& statement, const Params& params, ReadDone done) {
    if (reads_) return reads_->read(statement, params, std::move(done));
    RowsOrError result = Rows{};
    try {
        // Without non-blocking reads, the statement runs on a pooled connection and done is called
        // on this thread, with any failure turned into an Error.
        result = run(statement, params);
    } catch (const Error& e) {
        result = e;
    } catch (const std::exception& e) {
        result = Error(e.what());
    }
    done(std::move(result));
}

void Database::open_idle(std::size_t count) {
    auto missing = [&] {
        std::lock_guard lock(pool_->mutex);
        // Counts under the lock but connects outside it: with count 8, a limit of at least 8 and 3
        // idle, it opens 5.
        std::size_t target = std::min(count, pool_->max_idle);
        return pool_->idle.size() < target ? target - pool_->idle.size() : 0;
    };
    for (std::size_t n = missing(); n > 0; --n) {
        auto connection = pool_->factory();
        std::lock_guard lock(pool_->mutex);
        pool_->idle.push_back(std::move(connection));
    }
}

Database::Lease::Lease(Database& db) : owner(db) {
    {
        std::lock_guard lock(db.pool_->mutex);
        if (!db.pool_->idle.empty()) {
            connection = std::move(db.pool_->idle.back());
            db.pool_->idle.pop_back();
        }
    }
    // Reuses the most recently returned connection; when none is idle, it connects outside the
    // lock.
    if (!connection) connection = db.pool_->factory();
}

Database::Lease::~Lease() {
    if (discard || !connection) return;
    std::lock_guard lock(owner.pool_->mutex);
    // A connection discarded after a failed rollback, or one that would exceed max_idle, is
    // destroyed with the lease instead of being returned.
    if (owner.pool_->idle.size() < owner.pool_->max_idle) owner.pool_->idle.push_back(std::move(connection));
}

std::unique_ptr<Database> open(const std::string& url) {
    auto starts = [&](std::string_view prefix) { return url.rfind(prefix, 0) == 0; };
    if (starts("sqlite:")) return open_sqlite(url.substr(7));
    // "postgres:host=db dbname=v" passes "host=db dbname=v" as conninfo; URIs are passed whole.
    if (starts("postgres:") && !starts("postgres://")) return open_postgres(url.substr(9));
    if (starts("postgresql://") || starts("postgres://")) return open_postgres(url);
    throw Error("unknown database address (use sqlite:PATH or postgresql://...): " + url);
}

}  // namespace velmora::db
