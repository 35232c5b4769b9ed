#include "db/postgres_reads.hpp"

#include <libpq-fe.h>
#include <fcntl.h>

#include <asio/io_context.hpp>
#include <asio/defer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>

#include "db/postgres_text.hpp"
#include "log.hpp"

namespace velmora::db {
namespace {

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

Rows rows_of(const PGresult* result) {
    Rows rows;
    int count = PQntuples(result);
    int fields = PQnfields(result);
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f) {
            if (PQgetisnull(result, r, f)) values.emplace_back(nullptr);
            else values.emplace_back(std::string(PQgetvalue(result, r, f), static_cast<std::size_t>(PQgetlength(result, r, f))));
        }
        rows.emplace_back(std::move(values));
    }
    return rows;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

using Finished = std::vector<std::pair<ReadDone, RowsOrError>>;

Error failure(const Statement& statement, const std::string& why) { return Error(statement.name + (": " + why)); }

// One pipelined connection. Reads wait in an outbox until the loop sends them all in one batch that
// ends in a sync point, so one write and one backend wake-up serve every read queued meanwhile.
// Answers come back in the order sent.
class PipelinedConnection {
public:
    PipelinedConnection(asio::io_context& io, std::string conninfo) : io_(io), conninfo_(std::move(conninfo)) {
        std::lock_guard lock(mutex_);
        if (std::string error = connect(); !error.empty()) log_error(error + " (trying again at the next read)");
    }

    ~PipelinedConnection() { disconnect(); }

    void read(const Statement& statement, const Params& params, ReadDone done) {
        bool post = false;
        {
            std::lock_guard lock(outbox_mutex_);
            outbox_.push_back(Command{Command::kStatement, statement, TextParams(params), std::move(done)});
            post = !send_posted_;
            send_posted_ = true;
        }
        // Deferred to the end of the current handler: reads queued by other requests meanwhile go along.
        if (post) asio::defer(io_, [this] { send_outbox(); });
    }

private:
    // What the connection was sent, in order; each gets one result, and a sync point ends a batch.
    struct Command {
        enum Kind { kPrepare, kStatement, kSync };
        Kind kind;
        Statement statement;
        TextParams params;
        ReadDone done;
    };

    std::string connect() {
        PGconn* connection = PQconnectdb(conninfo_.c_str());
        if (PQstatus(connection) != CONNECTION_OK) {
            std::string error = "cannot connect to PostgreSQL: " + trimmed(PQerrorMessage(connection));
            PQfinish(connection);
            return error;
        }
        if (PQsetnonblocking(connection, 1) != 0 || !PQenterPipelineMode(connection)) {
            std::string error = "cannot start a PostgreSQL pipeline: " + trimmed(PQerrorMessage(connection));
            PQfinish(connection);
            return error;
        }
        // The loop watches its own copy of the descriptor, so closing either side never closes the other's.
        int watched = fcntl(PQsocket(connection), F_DUPFD_CLOEXEC, 0);
        if (watched < 0) {
            PQfinish(connection);
            return "cannot watch the PostgreSQL connection";
        }
        connection_ = connection;
        socket_ = std::make_unique<asio::posix::stream_descriptor>(io_, watched);
        return {};
    }

    void disconnect() {
        // Waits still queued for the old socket end as aborted; the generation tells them apart.
        ++generation_;
        socket_.reset();
        if (connection_) PQfinish(connection_);
        connection_ = nullptr;
        prepared_.clear();
        reading_ = writing_ = false;
    }

    std::string lost() const { return "connection lost: " + trimmed(PQerrorMessage(connection_)); }

    void send_outbox() {
        std::vector<Command> batch;
        {
            std::lock_guard lock(outbox_mutex_);
            batch.swap(outbox_);
            send_posted_ = false;
        }
        Finished finished;
        {
            std::lock_guard lock(mutex_);
            send(batch, finished);
        }
        complete(finished);
    }

    // Sends the statements, each prepared first on its connection's first use, then a sync point.
    void send(std::vector<Command>& batch, Finished& finished) {
        if (batch.empty()) return;
        std::string error = connection_ ? std::string() : connect();
        bool open_segment = false;  // statements sent since the last sync point
        for (Command& command : batch) {
            const Statement& statement = command.statement;
            if (error.empty() && !prepared_.count(statement.name)) {
                // A prepare gets a segment of its own: after a failure earlier in its segment the
                // backend would skip it, and every later use would find no such statement.
                if (open_segment) error = sync_point();
                if (error.empty()) error = prepare(statement);
                open_segment = false;
            }
            const TextParams& text = command.params;
            if (error.empty() && !PQsendQueryPrepared(connection_, statement.name, static_cast<int>(text.values.size()),
                                                      text.values.data(), nullptr, nullptr, 0)) {
                error = lost();
            }
            if (!error.empty()) {
                finished.emplace_back(std::move(command.done), failure(statement, error));
                continue;
            }
            pending_.push_back(std::move(command));
            open_segment = true;
        }
        if (error.empty() && open_segment) error = sync_point();
        if (error.empty()) error = flush();
        if (!error.empty()) return fail_all(error, finished);
        watch_readable();
    }

    std::string prepare(const Statement& statement) {
        if (!PQsendPrepare(connection_, statement.name, statement.sql, 0, nullptr)) return lost();
        pending_.push_back(Command{Command::kPrepare, statement, TextParams({}), {}});
        prepared_.insert(statement.name);
        return sync_point();
    }

    std::string sync_point() {
        if (!PQpipelineSync(connection_)) return lost();
        pending_.push_back(Command{Command::kSync, {}, TextParams({}), {}});
        return {};
    }

    std::string flush() {
        int left = PQflush(connection_);
        if (left < 0) return lost();
        if (left > 0 && !writing_) {
            writing_ = true;
            socket_->async_wait(asio::posix::stream_descriptor::wait_write,
                                [this, generation = generation_](const asio::error_code& ec) { on_writable(generation, ec); });
        }
        return {};
    }

    void watch_readable() {
        if (reading_ || pending_.empty()) return;
        reading_ = true;
        socket_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [this, generation = generation_](const asio::error_code& ec) { on_readable(generation, ec); });
    }

    void on_writable(std::uint64_t generation, const asio::error_code& ec) {
        Finished finished;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            writing_ = false;
            std::string error = ec ? "connection lost: " + ec.message() : flush();
            if (!error.empty()) fail_all(error, finished);
        }
        complete(finished);
    }

    void on_readable(std::uint64_t generation, const asio::error_code& ec) {
        Finished finished;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            reading_ = false;
            if (ec) {
                fail_all("connection lost: " + ec.message(), finished);
            } else if (!PQconsumeInput(connection_)) {
                fail_all(lost(), finished);
            } else {
                std::vector<Command> skipped = collect(finished);
                if (PQstatus(connection_) != CONNECTION_OK) fail_all(lost(), finished);
                else if (!skipped.empty()) send(skipped, finished);
                else watch_readable();
            }
        }
        complete(finished);
    }

    // Takes every result that has fully arrived. Statements the backend skipped because an earlier one
    // in their segment failed are sent again, not failed with it: the first of them starts the next
    // segment, so each try completes at least one.
    std::vector<Command> collect(Finished& finished) {
        std::vector<Command> skipped;
        int empty_in_a_row = 0;
        while (!pending_.empty() && !PQisBusy(connection_)) {
            Result result(PQgetResult(connection_));
            if (!result) {
                // A null follows each command's result; two in a row means nothing more is ready.
                if (++empty_in_a_row > 1) break;
                continue;
            }
            empty_in_a_row = 0;
            Command command = std::move(pending_.front());
            pending_.pop_front();
            ExecStatusType status = PQresultStatus(result.get());
            bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_PIPELINE_SYNC;
            if (command.kind == Command::kPrepare) {
                if (!ok) prepared_.erase(command.statement.name);
            } else if (command.kind == Command::kStatement) {
                if (status == PGRES_PIPELINE_ABORTED) {
                    skipped.push_back(std::move(command));
                } else if (ok) {
                    finished.emplace_back(std::move(command.done), rows_of(result.get()));
                } else {
                    std::string message = trimmed(PQresultErrorMessage(result.get()));
                    finished.emplace_back(std::move(command.done),
                                          failure(command.statement, message.empty() ? "statement not run" : message));
                }
            }
        }
        return skipped;
    }

    void fail_all(const std::string& error, Finished& finished) {
        for (Command& command : pending_) {
            if (command.kind == Command::kStatement) {
                finished.emplace_back(std::move(command.done), failure(command.statement, error));
            }
        }
        pending_.clear();
        disconnect();
    }

    // Outside the lock: a callback may read again.
    static void complete(Finished& finished) {
        for (auto& [done, result] : finished) {
            try {
                done(std::move(result));
            } catch (const std::exception& e) {
                log_error(std::string("a read's answer failed: ") + e.what());
            }
        }
    }

    asio::io_context& io_;
    const std::string conninfo_;
    std::mutex outbox_mutex_;
    std::vector<Command> outbox_;
    bool send_posted_ = false;
    std::mutex mutex_;
    PGconn* connection_ = nullptr;
    std::unique_ptr<asio::posix::stream_descriptor> socket_;
    std::uint64_t generation_ = 0;
    std::set<std::string> prepared_;
    std::deque<Command> pending_;
    bool reading_ = false;
    bool writing_ = false;
};

class PostgresReads final : public Reads {
public:
    PostgresReads(asio::io_context& io, const std::string& conninfo, std::size_t connections) {
        for (std::size_t i = 0; i < connections; ++i) {
            connections_.push_back(std::make_unique<PipelinedConnection>(io, conninfo));
        }
    }

    void read(const Statement& statement, const Params& params, ReadDone done) override {
        std::size_t at = next_.fetch_add(1, std::memory_order_relaxed) % connections_.size();
        connections_[at]->read(statement, params, std::move(done));
    }

private:
    std::vector<std::unique_ptr<PipelinedConnection>> connections_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace

std::unique_ptr<Reads> make_postgres_reads(asio::io_context& io, const std::string& conninfo,
                                           std::size_t connections) {
    return std::make_unique<PostgresReads>(io, conninfo, connections);
}

}  // namespace velmora::db
