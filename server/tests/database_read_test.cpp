// Reads that answer later: every read gets its own rows or its own error, on both storages, and
// PostgreSQL's pipelined connections survive failing statements and lost connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "db/database.hpp"
#include "support/backend.hpp"

namespace velmora::db {
namespace {

// Each statement carries a name, and failing reads are expected to report that name in their error
// text.
const Statement kDouble{"test_double", "SELECT CAST($1 AS bigint) * 2, CAST($2 AS text)"};
const Statement kDivide{"test_divide", "SELECT 100 / CAST($1 AS bigint)"};
const Statement kBroken{"test_broken", "SELECT no_such_column FROM no_such_table WHERE x = $1"};
// pg_backend_pid identifies the server process behind a connection, which is how the tests tell
// the read connections apart.
const Statement kBackend{"test_backend", "SELECT pg_backend_pid()"};

// The network loop the reads run on, with its own threads.
class Loop {
public:
    // Threads start in the body, after io and guard_ exist; each runs io.run, and the work guard
    // keeps run from returning while no read is queued.
    explicit Loop(int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
    }
    ~Loop() { stop(); }
    // As the server does at its end: no loop thread runs once this returns.
    void stop() {
        // Dropping the guard and stopping io makes every run return; the joinable check lets the
        // destructor call stop again after an explicit stop.
        guard_.reset();
        io.stop();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io);
    std::vector<std::thread> threads_;
};

// Counts answers and waits for an expected number of them.
class Answers {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits at most 60 seconds and returns false on timeout; it accepts counts above the target,
    // so a duplicate answer is caught only by comparing count afterwards.
    bool wait_for(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Turns the asynchronous read into a blocking one: the callback may run on a loop thread, so the
// answer is handed over under the mutex, and after 60 seconds without one an Error "no answer" is
// returned.
RowsOrError read_now(Database& db, const Statement& statement, const Params& params) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<RowsOrError> answer;
    db.read(statement, params, [&](RowsOrError result) {
        std::lock_guard lock(mutex);
        answer = std::move(result);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
    if (!answer) return Error("no answer");
    return std::move(*answer);
}

// An empty string stands for a successful read, which is what the tests compare against.
std::string error_of(const RowsOrError& result) {
    auto error = std::get_if<Error>(&result);
    return error ? error->what() : std::string();
}

// A database of the kind asked for, with reads served on two connections by a loop of four threads.
class ReadsOnALoop {
public:
    explicit ReadsOnALoop(const std::string& kind) {
        if (kind == "postgres") {
            postgres_ = std::make_unique<test::PostgresDatabase>();
            db = open(postgres_->url());
        } else {
            // The process id keeps test processes running at the same time from sharing one SQLite
            // file.
            dir_ = std::filesystem::temp_directory_path() / ("velmora-read-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir_);
            db = open("sqlite:" + (dir_ / "test.db").string());
        }
        db->serve_reads_on(loop.io, 2);
    }
    ~ReadsOnALoop() {
        // The loop stops first so no read callback runs while reads are stopped and the database
        // released, and the files are removed only after the database is gone.
        loop.stop();
        db->stop_reads();
        db.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    Loop loop{4};
    std::unique_ptr<Database> db;

private:
    std::unique_ptr<test::PostgresDatabase> postgres_;
    std::filesystem::path dir_;
};

class DatabaseRead : public test::BackendTest {
protected:
    void SetUp() override {
        test::BackendTest::SetUp();
        // When the base fixture skips this backend, no database is opened at all.
        if (!IsSkipped()) reads = std::make_unique<ReadsOnALoop>(GetParam());
    }
    std::unique_ptr<ReadsOnALoop> reads;
};

class PostgresRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PostgresDatabase::available()) GTEST_SKIP() << "no PostgreSQL test cluster (ctest starts one)";
        reads = std::make_unique<ReadsOnALoop>("postgres");
        db = reads->db.get();
    }
    std::unique_ptr<ReadsOnALoop> reads;
    Database* db = nullptr;
};

TEST_P(DatabaseRead, AnswersRowsNullsAndErrorsAsValues) {
    Database* db = reads->db.get();
    // 21 doubled gives 42, and the null second parameter comes back as a null column.
    auto rows = read_now(*db, kDouble, {std::int64_t{21}, nullptr});
    ASSERT_EQ(error_of(rows), "");
    ASSERT_EQ(std::get<Rows>(rows).size(), 1u);
    EXPECT_EQ(std::get<Rows>(rows)[0].integer(0), 42);
    EXPECT_TRUE(std::get<Rows>(rows)[0].is_null(1));

    // Non-ASCII text and single quotes must come back byte for byte.
    auto text = read_now(*db, kDouble, {std::int64_t{1}, std::string("澄舟 'quoted'")});
    EXPECT_EQ(std::get<Rows>(text)[0].text(1), "澄舟 'quoted'");

    EXPECT_NE(error_of(read_now(*db, kBroken, {std::int64_t{1}})).find("test_broken"), std::string::npos);
    // The same statement fails the same way again, and the connection still serves good reads.
    EXPECT_NE(error_of(read_now(*db, kBroken, {std::int64_t{1}})), "");
    // After two failed reads, good reads are still answered: 2 doubled gives 4.
    EXPECT_EQ(std::get<Rows>(read_now(*db, kDouble, {std::int64_t{2}, nullptr}))[0].integer(0), 4);
}

// Many threads read at once, some reads failing in the middle of others: each answer belongs to
// its own read, and no read is lost or answered twice.
TEST_F(PostgresRead, ConcurrentReadsEachGetTheirOwnAnswer) {
    // 8 threads of 2000 reads give 16000 answers to wait for.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    Answers answers;
    std::atomic<int> wrong{0};
    std::atomic<int> failed_as_expected{0};
    std::mutex first_wrong_mutex;
    std::string first_wrong;
    auto note_wrong = [&](const std::string& what) {
        ++wrong;
        std::lock_guard lock(first_wrong_mutex);
        if (first_wrong.empty()) first_wrong = what;
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // n = t × 2000 + i is unique across all threads, so an answer delivered to the
                // wrong read shows as a mismatch in either column.
                std::int64_t n = t * kPerThread + i;
                // Reads with i divisible by 97 (0, 97, …, 1940) divide by zero: 21 per thread, 168
                // in all, the count checked at the end as (2000 + 96) / 97 per thread.
                if (i % 97 == 0) {
                    db->read(kDivide, {std::int64_t{0}}, [&](RowsOrError result) {
                        if (error_of(result).find("division by zero") != std::string::npos) ++failed_as_expected;
                        else note_wrong("a division by zero got " + error_of(result));
                        answers.add();
                    });
                    continue;
                }
                // n is captured by value because the callback runs later, after the loop has moved
                // on.
                db->read(kDouble, {n, std::to_string(n)}, [&, n](RowsOrError result) {
                    auto rows = std::get_if<Rows>(&result);
                    if (!rows || rows->size() != 1 || (*rows)[0].integer(0) != n * 2 || (*rows)[0].text(1) != std::to_string(n)) {
                        note_wrong(std::to_string(n) + " got " + (rows ? "other rows" : error_of(result)));
                    }
                    answers.add();
                });
            }
        });
    }
    for (auto& r : readers) r.join();
    ASSERT_TRUE(answers.wait_for(kThreads * kPerThread)) << "reads left unanswered";
    // Stopping the loop before reading the count ensures no callback can still add, so a count of
    // exactly 16000 shows none ran twice.
    reads->loop.stop();
    EXPECT_EQ(answers.count(), kThreads * kPerThread) << "reads answered twice";
    EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
    EXPECT_EQ(failed_as_expected, kThreads * ((kPerThread + 96) / 97));
}

TEST_F(PostgresRead, ALostConnectionFailsItsReadsAndTheNextReadsConnectAgain) {
    std::set<std::int64_t> backends;
    // With reads served on two connections, eight reads are expected to see exactly two backend
    // ids.
    for (int i = 0; i < 8; ++i) backends.insert(std::get<Rows>(read_now(*db, kBackend, {}))[0].integer(0));
    ASSERT_EQ(backends.size(), 2u);
    for (std::int64_t pid : backends) {
        db->run(Statement{"test_terminate", "SELECT pg_terminate_backend($1::int)"}, {pid});
    }
    int lost = 0;
    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        auto result = read_now(*db, kDouble, {std::int64_t{i}, nullptr});
        if (std::holds_alternative<Rows>(result)) {
            EXPECT_EQ(std::get<Rows>(result)[0].integer(0), i * 2);
            ++answered;
        } else {
            EXPECT_NE(error_of(result).find("test_double"), std::string::npos) << error_of(result);
            ++lost;
        }
    }
    // Two killed connections allow at most two of the eight reads to fail, leaving at least six
    // answered with i × 2.
    EXPECT_LE(lost, 2) << "each lost connection fails at most the read that found it gone";
    EXPECT_GE(answered, 6);
    std::set<std::int64_t> fresh;
    for (int i = 0; i < 8; ++i) fresh.insert(std::get<Rows>(read_now(*db, kBackend, {}))[0].integer(0));
    // None of the later backend ids may be an old one, so both connections were opened anew.
    for (std::int64_t pid : fresh) EXPECT_EQ(backends.count(pid), 0u);
}

VELMORA_BACKENDS(DatabaseRead);

}  // namespace
}  // namespace velmora::db
