/*
 * Eight threads write 500 lines each through write_line into one shared stream; reading it back
 * must give exactly 4000 lines, each starting with "thread " and ending in its 64 x's, so no line
 * was split or mixed with another.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "log.hpp"

namespace velmora::test {
namespace {

TEST(LogLines, LinesFromManyThreadsStayWhole) {
    std::ostringstream out;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&out, t] {
            for (int i = 0; i < 500; ++i) write_line(out, "thread " + std::to_string(t) + " line " + std::string(64, 'x'));
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream in(out.str());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_EQ(line.substr(line.size() - 64), std::string(64, 'x')) << line;
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 8 * 500);
}

}  // namespace
}  // namespace velmora::test
