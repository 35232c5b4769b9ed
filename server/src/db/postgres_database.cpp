/*
 * Runs statements over libpqxx for the PostgreSQL back-end. Each PostgresConnection prepares a
 * statement under its name the first time it sees it. It then executes it inside the transaction
 * opened by begin(), or without one in its own autocommitted nontransaction. Every field comes
 * back as text or null, which Row's accessors convert. open_postgres builds the pool together with
 * its non-blocking reads.
 */
#include <pqxx/pqxx>

#include <set>

#include "db/database.hpp"
#include "db/postgres_reads.hpp"
#include "db/postgres_text.hpp"

namespace velmora::db {
namespace {

class PostgresConnection final : public Connection {
public:
    // Connection failures surface as db::Error, like every other storage failure.
    explicit PostgresConnection(const std::string& conninfo) try : connection_(conninfo) {
    } catch (const std::exception& e) {
        throw Error(std::string("cannot connect to PostgreSQL: ") + e.what());
    }

    Rows run(const Statement& statement, const Params& params) override {
        try {
            // Prepared names are remembered per connection, since each connection holds its own
            // prepared statements.
            if (!prepared_.count(statement.name)) {
                connection_.prepare(statement.name, statement.sql);
                prepared_.insert(statement.name);
            }
            TextParams text(params);
            pqxx::result result;
            if (work_) {
                result = work_->exec_prepared(statement.name, pqxx::prepare::make_dynamic_params(text.values));
            } else {
                pqxx::nontransaction tx(connection_);
                result = tx.exec_prepared(statement.name, pqxx::prepare::make_dynamic_params(text.values));
            }
            return convert(result);
        } catch (const pqxx::broken_connection& e) {
            throw Error(std::string(statement.name) + ": connection lost: " + e.what());
        } catch (const pqxx::sql_error& e) {
            throw Error(std::string(statement.name) + ": " + e.what());
        }
    }

    void begin() override { work_ = std::make_unique<pqxx::work>(connection_); }
    void commit() override {
        // Moving work_ out first leaves no open transaction even when commit throws, so later
        // statements run autocommitted.
        auto work = std::move(work_);
        if (work) work->commit();
    }
    void rollback() override {
        auto work = std::move(work_);
        if (work) work->abort();
    }
    void execute_schema(const std::string& sql) override {
        if (work_) work_->exec(sql);
        else pqxx::nontransaction(connection_).exec(sql);
    }
    void lock_schema() override {
        // Taken only inside a transaction, the advisory lock is held until commit or rollback;
        // outside one the call does nothing.
        if (work_) work_->exec("SELECT pg_advisory_xact_lock(7306150001)");
    }

private:
    static Rows convert(const pqxx::result& result) {
        Rows rows;
        rows.reserve(result.size());
        for (const auto& row : result) {
            std::vector<Value> values;
            values.reserve(row.size());
            for (const auto& field : row) {
                if (field.is_null()) values.emplace_back(nullptr);
                else values.emplace_back(std::string(field.c_str(), field.size()));
            }
            rows.emplace_back(std::move(values));
        }
        return rows;
    }

    pqxx::connection connection_;
    std::unique_ptr<pqxx::work> work_;
    std::set<std::string> prepared_;
};

}  // namespace

std::unique_ptr<Database> open_postgres(const std::string& conninfo) {
    auto database = std::make_unique<Database>(
        [conninfo] { return std::make_unique<PostgresConnection>(conninfo); }, 64,
        [conninfo](asio::io_context& io, std::size_t connections) {
            return make_postgres_reads(io, conninfo, connections);
        });
    // Connects once now so a bad address fails at start; the connection then waits in the idle
    // pool.
    database->with([](Connection&) {});
    return database;
}

}  // namespace velmora::db
