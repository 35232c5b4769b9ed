/*
 * Tests the connection commands and the lib entry points that share the connection mutex. A
 * scripted engine is used whose hooks decide each outcome and whose journal records what reached
 * it. Concurrency is controlled with two gates. hold_connects makes a connect open `entered` and
 * then block on `release`. A test waits on entered to know the mutex is held, queues more work,
 * then opens release so everything can finish. The journal order proves serialization, refusals
 * and shutdown order, and a parameterized table checks each user of a poisoned mutex.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "commands.hpp"
#include "lib.hpp"
#include "support/command_surface.hpp"

using ::testing::ElementsAre;

namespace {

using Json = nlohmann::json;

class ConnectionCommandsTest : public CommandSurfaceTest {
 protected:
  // Lets the first connect in and holds it there until `release` opens.
  void hold_connects() {
    // The hook applies to every connect; tests open release once and expect later connects to
    // finish too.
    script->on_connect = [this](const std::string&) {
      entered.open();
      release.wait();
      return Status{};
    };
  }

  // Poisons the connection mutex the way a real fault would: an exception out of a connect.
  void poison_through_connect() {
    // The connect throws rather than returning a failed Status, so the handler must answer with
    // its prefixed message and mark the mutex poisoned.
    script->on_connect = [](const std::string&) -> Status { throw std::runtime_error("sidecar table corrupt"); };
    EXPECT_EQ(error_text(send(handler, "connection_connect", {{"configJson", "{}"}}).get()),
              "连接任务失败：sidecar table corrupt");
    ASSERT_TRUE(state.connection->poisoned());
  }

  Gate entered;
  Gate release;
};

TEST_F(ConnectionCommandsTest, ConnectHandsTheConfigurationAndTheApplicationToTheEngine) {
  PendingCall call = send(handler, "connection_connect", {{"configJson", R"({"inbounds":[]})"}});
  ASSERT_TRUE(call.handled);
  commands::Answer answer = call.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // The engine logs begin and end around each connect, so the pair shows one whole run with the
  // config text passed unchanged.
  EXPECT_THAT(script->journal(), ElementsAre(R"(connect begin {"inbounds":[]})", R"(connect end {"inbounds":[]})"));
  // The engine must receive the same shell object the handler was built with.
  EXPECT_EQ(script->last_app(), &shell);
}

TEST_F(ConnectionCommandsTest, ConnectFailureTextPassesThroughUnchanged) {
  // Multi-line, non-ASCII text shows that nothing is prefixed, trimmed or escaped.
  const std::string failure = "等待 Xray 端口超时\nxray: failed to listen on 127.0.0.1:10800";
  script->on_connect = [&](const std::string&) -> Status { return fail(failure); };
  EXPECT_EQ(error_text(send(handler, "connection_connect", {{"configJson", "{}"}}).get()), failure);
  // A returned failure, unlike a thrown one, leaves the mutex usable.
  EXPECT_FALSE(state.connection->poisoned());
}

TEST_F(ConnectionCommandsTest, ConnectRunsOffTheCallingThreadAndLeavesOtherCommandsFree) {
  hold_connects();
  PendingCall connect = send(handler, "connection_connect", {{"configJson", "a"}});
  entered.wait();
  // entered proves the connect is blocked on another thread, yet send has already returned.
  EXPECT_FALSE(connect.answered());
  // Commands that do not take the connection mutex answer while the connect holds it.
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "tunnel_mode"}}).json, "null");
  release.open();
  EXPECT_EQ(connect.get().json, "null");
}

TEST_F(ConnectionCommandsTest, DisconnectTwiceAnswersNullBothTimes) {
  EXPECT_EQ(send(handler, "connection_disconnect").get().json, "null");
  EXPECT_EQ(send(handler, "connection_disconnect").get().json, "null");
  // Both disconnects reach the engine; the second one is not skipped.
  EXPECT_THAT(script->journal(), ElementsAre("disconnect", "disconnect"));
}

TEST_F(ConnectionCommandsTest, LastStderrIsEmptyBeforeAnyConnectAndTheLinesAfterwards) {
  EXPECT_EQ(answer_now(handler, "connection_last_xray_stderr").json, R"("")");
  script->last_stderr = "line one\n\"line\" two";
  EXPECT_EQ(answer_now(handler, "connection_last_xray_stderr").json, R"("line one\n\"line\" two")");
  // Bytes that are no UTF-8 cannot fail the answer.
  script->last_stderr = "bad \xFF";
  // The invalid byte must come back as U+FFFD inside the JSON string.
  EXPECT_EQ(answer_now(handler, "connection_last_xray_stderr").json, "\"bad \xEF\xBF\xBD\"");
}

TEST_F(ConnectionCommandsTest, AppStartupRunsTheOrphanCheck) {
  EXPECT_EQ(answer_now(handler, "app_startup").json, "null");
  EXPECT_THAT(script->journal(), ElementsAre("heal_orphan"));
}

TEST_F(ConnectionCommandsTest, TwoConnectsQueueOnTheMutexAndBothRunInFull) {
  hold_connects();
  PendingCall first = send(handler, "connection_connect", {{"configJson", "first"}});
  entered.wait();
  // Sent while the first connect holds the mutex, so this one can only queue.
  PendingCall second = send(handler, "connection_connect", {{"configJson", "second"}});
  // Give the second call time to reach the mutex; its order is checked below, not this delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.answered());
  release.open();
  EXPECT_EQ(first.get().json, "null");
  EXPECT_EQ(second.get().json, "null");
  EXPECT_THAT(script->journal(),
              ElementsAre("connect begin first", "connect end first", "connect begin second", "connect end second"));
  // At most one connect is ever inside the engine at a time.
  EXPECT_EQ(script->most_concurrent_connects(), 1);
}

TEST_F(ConnectionCommandsTest, ShutdownWaitsForARunningConnect) {
  hold_connects();
  PendingCall connect = send(handler, "connection_connect", {{"configJson", "cfg"}});
  entered.wait();
  // shutdown runs on its own thread because it blocks on the held mutex; the journal shows it came
  // after connect end.
  std::thread ui([this] { lib::shutdown(state); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.open();
  ui.join();
  EXPECT_EQ(connect.get().json, "null");
  EXPECT_THAT(script->journal(), ElementsAre("connect begin cfg", "connect end cfg", "shutdown"));
}

// The page's process ends while its connect runs and another connect of that page waits for the mutex: the running
// one is undone before a new page comes, the waiting one never reaches the engine, and the new page connects as usual.
TEST_F(ConnectionCommandsTest, ALostPageLeavesNoTunnelBehindAndItsWaitingConnectIsRefused) {
  hold_connects();
  PendingCall running = send(handler, "connection_connect", {{"configJson", "running"}});
  entered.wait();
  PendingCall waiting = send(handler, "connection_connect", {{"configJson", "waiting"}});
  std::thread ui([this] { lib::on_page_lost(state); });
  // Counted before it waits for the mutex; which of the two then takes the mutex first does not matter.
  while (state.pages_lost->load() == 0) std::this_thread::yield();
  release.open();
  ui.join();
  EXPECT_EQ(running.get().json, "null");
  EXPECT_EQ(error_text(waiting.get()), commands::connect_refused_page_gone);
  EXPECT_FALSE(state.quitting->load()) << "the program goes on";
  // The running connect is undone by a disconnect, and the waiting one never appears in the
  // journal.
  EXPECT_THAT(script->journal(), ElementsAre("connect begin running", "connect end running", "disconnect"));

  // After the loss is handled, connects are accepted again.
  EXPECT_EQ(send(handler, "connection_connect", {{"configJson", "new page"}}).get().json, "null");
  EXPECT_THAT(script->journal(), ElementsAre("connect begin running", "connect end running", "disconnect",
                                             "connect begin new page", "connect end new page"));
}

// A connect still waiting when the user quits would start a tunnel after the shutdown that was to end it.
TEST_F(ConnectionCommandsTest, AConnectThatReachesTheEngineAfterQuittingBeganIsRefused) {
  hold_connects();
  PendingCall running = send(handler, "connection_connect", {{"configJson", "running"}});
  entered.wait();
  PendingCall waiting = send(handler, "connection_connect", {{"configJson", "waiting"}});
  // quitting is set before shutdown starts, so the waiting connect sees it whichever call gets the
  // mutex first.
  state.quitting->store(true);
  std::thread ui([this] { lib::shutdown(state); });
  release.open();
  ui.join();
  EXPECT_EQ(running.get().json, "null");
  EXPECT_EQ(error_text(waiting.get()), commands::connect_refused_quitting);
  EXPECT_THAT(script->journal(), ElementsAre("connect begin running", "connect end running", "shutdown"));
}

TEST_F(ConnectionCommandsTest, FaultsInsideTheBlockingWorkAreReportedAndPoisonTheMutex) {
  script->on_disconnect = [] { throw std::logic_error("restore exploded"); };
  // A throw from disconnect is answered with the disconnect prefix and poisons the mutex as a
  // connect throw does.
  EXPECT_EQ(error_text(send(handler, "connection_disconnect").get()), "断开任务失败：restore exploded");
  EXPECT_TRUE(state.connection->poisoned());
}

TEST_F(ConnectionCommandsTest, FaultInAppStartupIsAnsweredAndPoisonsTheMutex) {
  script->on_heal_orphan = [] { throw std::runtime_error("registry gone"); };
  commands::Answer answer = answer_now(handler, "app_startup");
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(error_text(answer), ::testing::HasSubstr("registry gone"));
  EXPECT_TRUE(state.connection->poisoned());
  // Once the mutex is poisoned, a second app_startup gets the fixed lock-failure text instead of
  // running the orphan check.
  EXPECT_EQ(error_text(answer_now(handler, "app_startup")), "连接状态锁失效");
}

// Every user of the connection mutex once it is poisoned: what it answers, and that the engine is left alone.
class PoisonedMutex;

struct PoisonedUse {
  const char* name;
  // Each use returns a comparable string: answers become "ok " or "error " plus their JSON, and
  // lib calls that return nothing become "skipped", so only the unchanged journal shows they left
  // the engine alone.
  std::function<std::string(PoisonedMutex&)> use;
  std::string expected;
};

void PrintTo(const PoisonedUse& use, std::ostream* out) { *out << use.name; }

class PoisonedMutex : public ConnectionCommandsTest, public ::testing::WithParamInterface<PoisonedUse> {
 public:
  using ConnectionCommandsTest::handler;
  using ConnectionCommandsTest::state;
};

TEST_P(PoisonedMutex, UsersFollowThePoisonTable) {
  poison_through_connect();
  std::vector<std::string> before = script->journal();
  EXPECT_EQ(GetParam().use(*this), GetParam().expected);
  EXPECT_EQ(script->journal(), before) << "the engine must not be touched";
}

std::string answer_of(commands::Answer answer) { return (answer.ok ? "ok " : "error ") + answer.json; }

INSTANTIATE_TEST_SUITE_P(
    Table, PoisonedMutex,
    ::testing::Values(
        PoisonedUse{"app_startup",
                    [](PoisonedMutex& test) { return answer_of(answer_now(test.handler, "app_startup")); },
                    "error \"连接状态锁失效\""},
        PoisonedUse{"connection_connect",
                    [](PoisonedMutex& test) {
                      return answer_of(send(test.handler, "connection_connect", {{"configJson", "{}"}}).get());
                    },
                    "error \"连接状态锁失效\""},
        PoisonedUse{"connection_disconnect",
                    [](PoisonedMutex& test) { return answer_of(send(test.handler, "connection_disconnect").get()); },
                    "error \"连接状态锁失效\""},
        PoisonedUse{
            "connection_last_xray_stderr",
            [](PoisonedMutex& test) { return answer_of(answer_now(test.handler, "connection_last_xray_stderr")); },
            "ok \"\""},
        PoisonedUse{"setup_orphan_check",
                    [](PoisonedMutex& test) {
                      lib::setup_orphan_check(test.state);
                      return std::string("skipped");
                    },
                    "skipped"},
        PoisonedUse{"shutdown",
                    [](PoisonedMutex& test) {
                      lib::shutdown(test.state);
                      return std::string("skipped");
                    },
                    "skipped"},
        PoisonedUse{"on_page_lost",
                    [](PoisonedMutex& test) {
                      lib::on_page_lost(test.state);
                      return std::string("skipped");
                    },
                    "skipped"}),
    [](const ::testing::TestParamInfo<PoisonedUse>& use) { return std::string(use.param.name); });

TEST_F(ConnectionCommandsTest, DroppingTheHandlerCancelsQueuedConnects) {
  // A separate handler lets the test destroy it mid-connect while the fixture's handler stays in
  // place.
  auto pending = std::make_unique<commands::Handler>(shell, state, 1);
  hold_connects();
  PendingCall running = send(*pending, "connection_connect", {{"configJson", "running"}});
  entered.wait();
  PendingCall queued = send(*pending, "connection_connect", {{"configJson", "queued"}});
  // reset runs on its own thread because it may wait; the queued call must be answered as
  // cancelled while the running connect is still held.
  std::thread dropper([&] { pending.reset(); });
  EXPECT_EQ(error_text(queued.get()), "连接任务失败：task was cancelled");
  release.open();
  dropper.join();
  EXPECT_EQ(running.get().json, "null");
  // The queued config never reached the engine.
  EXPECT_THAT(script->journal(), ElementsAre("connect begin running", "connect end running"));
}

}  // namespace
