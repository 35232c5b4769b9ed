/*
 * Tests lib's window, tray, deep-link and shutdown handlers against a RecordingShell, which logs
 * each window step, emitted event and exit code, and a ScriptedTunnel whose journal lists the
 * engine calls. LifecycleTest shares one TunnelScript between the test and the AppState's tunnel,
 * so a test can both script the engine's behaviour and read back what was called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib.hpp"
#include "support/recording_shell.hpp"
#include "support/scripted_tunnel.hpp"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class LifecycleTest : public ::testing::Test {
 protected:
  std::shared_ptr<TunnelScript> script = std::make_shared<TunnelScript>();
  RecordingShell shell;
  AppState state{std::make_unique<ScriptedTunnel>(script)};
};

TEST_F(LifecycleTest, ShowMainShowsUnminimizesAndFocusesEvenWhenStepsFail) {
  lib::show_main(shell);
  EXPECT_THAT(shell.main.steps, ElementsAre("show", "unminimize", "focus"));
  shell.main.steps.clear();
  // With every step failing, show_main still attempts all three steps in order, so one failure
  // does not keep the window from being focused.
  shell.main.failing = true;
  lib::show_main(shell);
  EXPECT_THAT(shell.main.steps, ElementsAre("show", "unminimize", "focus"));
}

TEST_F(LifecycleTest, ShowMainWithoutTheWindowDoesNothing) {
  shell.has_main = false;
  lib::show_main(shell);
  // Without a main window, neither entry point records any step.
  lib::on_second_instance(shell);
  EXPECT_THAT(shell.main.steps, IsEmpty());
}

TEST_F(LifecycleTest, SecondInstanceBringsTheWindowBack) {
  lib::on_second_instance(shell);
  EXPECT_THAT(shell.main.steps, ElementsAre("show", "unminimize", "focus"));
}

struct DeepLinkCase {
  const char* payload;
  bool shows;
};

class DeepLinks : public LifecycleTest, public ::testing::WithParamInterface<DeepLinkCase> {};

// Whatever the payload, on_deep_link neither calls the engine nor emits an event; it only decides
// whether to show the window.
TEST_P(DeepLinks, OnlyAJsonArrayOfUrlsShowsTheWindow) {
  lib::on_deep_link(shell, GetParam().payload);
  EXPECT_EQ(!shell.main.steps.empty(), GetParam().shows);
  EXPECT_THAT(script->journal(), IsEmpty());
  EXPECT_THAT(shell.emitted, IsEmpty());
}

// An array of strings that each have a non-empty scheme before :// qualifies, and so does an empty
// array; a bare string, an object, a non-string item, an item without a scheme or with an empty
// one, broken JSON and empty text do not.
INSTANTIATE_TEST_SUITE_P(Cases, DeepLinks,
                         ::testing::Values(DeepLinkCase{R"(["velmora://auth/callback?code=abc"])", true},
                                           DeepLinkCase{R"(["velmora://x", "https://velmora.app/q?q=1"])", true},
                                           DeepLinkCase{"[]", true}, DeepLinkCase{R"("velmora://x")", false},
                                           DeepLinkCase{R"({"url":"velmora://x"})", false},
                                           DeepLinkCase{R"([1])", false}, DeepLinkCase{R"(["no scheme here"])", false},
                                           DeepLinkCase{R"(["://empty-scheme"])", false},
                                           DeepLinkCase{R"(["velmora://x")", false}, DeepLinkCase{"", false}));

TEST_F(LifecycleTest, SetupOrphanCheckAndShutdownUseTheEngine) {
  lib::setup_orphan_check(state);
  lib::shutdown(state);
  lib::shutdown(state);
  // Each shutdown call reaches the engine, so a second call is not skipped after a successful
  // first one.
  EXPECT_THAT(script->journal(), ElementsAre("heal_orphan", "shutdown", "shutdown"));
}

TEST_F(LifecycleTest, AFaultInShutdownIsContainedAndPoisonsTheMutex) {
  script->on_shutdown = [] { throw std::runtime_error("proxy restore fault"); };
  lib::shutdown(state);
  // The exception thrown in the engine's shutdown does not escape lib::shutdown but leaves the
  // connection mutex poisoned, and the later call then does not reach the engine, as the single
  // journal entry shows.
  EXPECT_TRUE(state.connection->poisoned());
  lib::shutdown(state);
  EXPECT_THAT(script->journal(), ElementsAre("shutdown"));
}

TEST_F(LifecycleTest, TrayMenuItems) {
  // The shell gets the same quitting flag, so it can record whether the flag was already set when
  // exit was asked for.
  shell.quitting = state.quitting;
  lib::on_tray_menu(shell, state, "disconnect");
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].first, "tray-disconnect");
  EXPECT_TRUE(shell.emitted[0].second.is_null());
  EXPECT_THAT(script->journal(), IsEmpty()) << "the page disconnects, not the tray";

  lib::on_tray_menu(shell, state, "show");
  EXPECT_THAT(shell.main.steps, ElementsAre("show", "unminimize", "focus"));

  // Menu ids must match exactly: Quit and an empty id do nothing.
  lib::on_tray_menu(shell, state, "Quit");
  lib::on_tray_menu(shell, state, "");
  EXPECT_FALSE(state.quitting->load());
  EXPECT_THAT(shell.exit_codes, IsEmpty());

  lib::on_tray_menu(shell, state, "quit");
  EXPECT_THAT(shell.exit_codes, ElementsAre(0));
  EXPECT_TRUE(shell.quitting_seen_at_exit) << "quitting must be set before the exit is asked for";
}

struct WindowEventCase {
  const char* name;
  lib::WindowEvent event;
  bool minimized;
  bool quitting;
  bool failing;
  bool cancels_close;
  std::vector<std::string> steps;
};

class WindowEvents : public LifecycleTest, public ::testing::WithParamInterface<WindowEventCase> {};

TEST_P(WindowEvents, MinimizeHidesAndCloseHidesUnlessQuitting) {
  const WindowEventCase& c = GetParam();
  shell.main.minimized = c.minimized;
  shell.main.failing = c.failing;
  state.quitting->store(c.quitting);
  // The return value is true when the close must be cancelled.
  EXPECT_EQ(lib::on_window_event(shell.main, state, c.event), c.cancels_close);
  EXPECT_EQ(shell.main.steps, c.steps);
}

// Resized hides the window only when is_minimized reports true; if that query fails the state
// counts as unknown and the window stays shown. A close request is cancelled and the window hidden
// unless quitting, even when hide fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowEvents,
    ::testing::Values(
        WindowEventCase{"MinimizedHides", lib::WindowEvent::resized, true, false, false, false, {"is_minimized", "hide"}},
        WindowEventCase{"ResizedStaysShown", lib::WindowEvent::resized, false, false, false, false, {"is_minimized"}},
        WindowEventCase{"UnknownStateStaysShown", lib::WindowEvent::resized, true, false, true, false, {"is_minimized"}},
        WindowEventCase{"CloseHides", lib::WindowEvent::close_requested, false, false, false, true, {"hide"}},
        WindowEventCase{"CloseHidesEvenWhenHideFails", lib::WindowEvent::close_requested, false, false, true, true,
                        {"hide"}},
        WindowEventCase{"CloseWhileQuittingCloses", lib::WindowEvent::close_requested, false, true, false, false, {}},
        WindowEventCase{"OtherEventsDoNothing", lib::WindowEvent::other, true, false, false, false, {}}),
    [](const ::testing::TestParamInfo<WindowEventCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
