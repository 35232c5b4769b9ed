// The connection pool: connections opened ahead of use are the ones requests then lease.
#include <gtest/gtest.h>

#include <vector>

#include "db/database.hpp"

namespace velmora::db {
namespace {

// Every call does nothing and run answers no rows, so the pool runs with no database behind it and
// only the count of connections opened matters.
class NullConnection final : public Connection {
public:
    Rows run(const Statement&, const Params&) override { return {}; }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    void execute_schema(const std::string&) override {}
    void lock_schema() override {}
};

// The factory counts each connection the Database asks for; opened is declared before database, so
// it is set before the Database holding the lambda is built.
struct CountingPool {
    explicit CountingPool(std::size_t max_idle)
        : database([this] {
              ++opened;
              return std::make_unique<NullConnection>();
          }, max_idle) {}
    int opened = 0;
    Database database;
};

// Leases `depth` connections at once, as that many concurrent requests would.
void lease_nested(Database& database, int depth) {
    if (depth == 0) return;
    // Each lease is held while the next is taken inside it, so depth 3 holds three connections at
    // once at the deepest call.
    database.with([&](Connection&) { lease_nested(database, depth - 1); });
}

TEST(DatabasePool, OpensAheadTheConnectionsRequestsThenLease) {
    CountingPool pool(64);
    pool.database.open_idle(3);
    EXPECT_EQ(pool.opened, 3);
    lease_nested(pool.database, 3);
    EXPECT_EQ(pool.opened, 3);
    lease_nested(pool.database, 4);
    EXPECT_EQ(pool.opened, 4);
}

TEST(DatabasePool, OpensOnlyWhatIsMissingAndNoMoreThanThePoolKeeps) {
    struct Case {
        std::size_t max_idle;
        int idle_before;
        std::size_t asked;
        int opened_by_call;
    };
    // Expected counts: with 2 idle, asking 8 opens 6; max_idle 4 caps a request for 8 at 4; asking
    // 3 with 8 idle, or asking 0, opens none.
    for (const Case& c : std::vector<Case>{{64, 0, 8, 8}, {64, 2, 8, 6}, {64, 8, 3, 0}, {4, 0, 8, 4}, {64, 0, 0, 0}}) {
        CountingPool pool(c.max_idle);
        lease_nested(pool.database, c.idle_before);
        int before = pool.opened;
        pool.database.open_idle(c.asked);
        EXPECT_EQ(pool.opened - before, c.opened_by_call)
            << "max_idle " << c.max_idle << ", idle " << c.idle_before << ", asked " << c.asked;
    }
}

}  // namespace
}  // namespace velmora::db
