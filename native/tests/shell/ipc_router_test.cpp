#include "ipc_router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "json_read.hpp"
#include "permissions.hpp"
#include "support/nul_bytes.hpp"
#include "support/recording_shell.hpp"

namespace {

using nlohmann::json;

struct Seen {
  std::string command;
  json args;
};

class IpcRouterTest : public ::testing::Test {
 protected:
  commands::Answer route(const json& request, ipc::Caller caller = {"main", true}) {
    return route_text(request.dump(), caller);
  }

  commands::Answer route_text(std::string_view text, ipc::Caller caller = {"main", true}) {
    std::vector<commands::Answer> answers;
    router.route(text, caller, [&](commands::Answer answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u) << text;
    return answers.empty() ? commands::Answer{} : answers.front();
  }

  static std::string error_text(const commands::Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    const json value = json::parse(answer.json);
    EXPECT_TRUE(value.is_string()) << answer.json;
    return value.is_string() ? value.get<std::string>() : "";
  }

  std::vector<Seen> program_calls;
  std::vector<Seen> window_calls;
  std::vector<Seen> http_calls;
  RecordingShell shell;
  ipc::Router router{
      [this](std::string_view command, const json& args, const commands::Reply& reply) {
        program_calls.push_back({std::string(command), args});
        if (command != "app_info") return false;
        reply({true, R"({"version":"0.1.0"})"});
        return true;
      },
      [this](std::string_view command, const json& args) -> Result<json> {
        window_calls.push_back({std::string(command), args});
        if (command == "start_dragging") return fail("no press to drag from");
        return json(command == "is_maximized" ? json(false) : json(nullptr));
      },
      [this](std::string_view command, const json& args, http::Reply reply) {
        http_calls.push_back({std::string(command), args});
        // The HTTP client answers from its own worker thread.
        std::thread([reply = std::move(reply), refuse = args.value("url", "") == "https://elsewhere.example/"] {
          if (refuse) {
            reply(fail("URL 不在允许的范围内：https://elsewhere.example/"));
          } else {
            reply(json{{"rid", 7}});
          }
        }).join();
      },
      shell};
};

TEST_F(IpcRouterTest, ProgramCommandsGoToTheHandlerWithTheirArguments) {
  const commands::Answer answer = route({{"command", "app_info"}, {"args", json::object()}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"version":"0.1.0"})");
  ASSERT_EQ(program_calls.size(), 1u);
  EXPECT_EQ(program_calls[0].args, json::object());
}

TEST_F(IpcRouterTest, AnUnknownProgramCommandIsRejected) {
  EXPECT_EQ(error_text(route({{"command", "format_disk"}, {"args", {{"drive", "c"}}}})), "未知命令：format_disk");
  ASSERT_EQ(program_calls.size(), 1u);
}

struct ServiceCase {
  const char* name;
  const char* command;
  const char* window_label;
  bool is_local;
  bool reaches_window;
};

class ServiceCommands : public IpcRouterTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceCommands, ThePermissionTableDecidesBeforeAnythingRuns) {
  const ServiceCase& c = GetParam();
  const commands::Answer answer = route({{"command", c.command}, {"args", json::object()}}, {c.window_label, c.is_local});
  if (c.reaches_window) {
    EXPECT_TRUE(answer.ok) << answer.json;
    ASSERT_EQ(window_calls.size(), 1u);
    EXPECT_EQ("plugin:window|" + window_calls[0].command, c.command);
  } else {
    EXPECT_EQ(error_text(answer), permissions::check(c.command, c.window_label, c.is_local).error());
    EXPECT_TRUE(window_calls.empty());
  }
  EXPECT_TRUE(program_calls.empty());
  EXPECT_TRUE(http_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCommands,
    ::testing::Values(ServiceCase{"Minimize", "plugin:window|minimize", "main", true, true},
                      ServiceCase{"QueryFromTheDefaultSet", "plugin:window|is_maximized", "main", true, true},
                      ServiceCase{"ResizeIsNotGranted", "plugin:window|set_size", "main", true, false},
                      ServiceCase{"TitleChangeIsNotGranted", "plugin:window|set_title", "main", true, false},
                      ServiceCase{"HidingIsNotGranted", "plugin:window|hide", "main", true, false},
                      ServiceCase{"UnknownService", "plugin:fs|read_file", "main", true, false},
                      ServiceCase{"NoBar", "plugin:window", "main", true, false},
                      ServiceCase{"RemoteContent", "plugin:window|minimize", "main", false, false},
                      ServiceCase{"OtherWindow", "plugin:window|minimize", "login", true, false}),
    [](const ::testing::TestParamInfo<ServiceCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(IpcRouterTest, AWindowCommandsFailureIsTheAnswer) {
  EXPECT_EQ(error_text(route({{"command", "plugin:window|start_dragging"}, {"args", json::object()}})),
            "no press to drag from");
}

TEST_F(IpcRouterTest, HttpCommandsGoToTheClientAndItsAnswersFromOtherThreadsComeBack) {
  const json args = {{"url", std::string("https://api.example/v1/me")}, {"method", "GET"}};
  const commands::Answer answer = route({{"command", "plugin:http|fetch"}, {"args", args}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"rid":7})");
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].command, "fetch");
  EXPECT_EQ(http_calls[0].args, args);

  EXPECT_EQ(error_text(route({{"command", "plugin:http|fetch"}, {"args", {{"url", "https://elsewhere.example/"}}}})),
            "URL 不在允许的范围内：https://elsewhere.example/");
}

TEST_F(IpcRouterTest, EventsListenWithFreshIdsAndEmitReachesEveryListener) {
  const commands::Answer first = route({{"command", "plugin:event|listen"}, {"args", {{"event", "tray-disconnect"}}}});
  const commands::Answer second = route({{"command", "plugin:event|listen"}, {"args", {{"event", "tray-disconnect"}}}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.json, second.json);
  EXPECT_EQ(route({{"command", "plugin:event|unlisten"}, {"args", {{"event", "tray-disconnect"}, {"eventId", 1}}}}).json,
            "null");

  EXPECT_TRUE(route({{"command", "plugin:event|emit"}, {"args", {{"event", "page-ping"}, {"payload", {1, 2}}}}}).ok);
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].first, "page-ping");
  EXPECT_EQ(shell.emitted[0].second, json({1, 2}));

  EXPECT_EQ(error_text(route({{"command", "plugin:event|listen"}, {"args", json::object()}})), "事件命令缺少事件名");
}

TEST_F(IpcRouterTest, TheApplicationServiceAnswersTheProgramsOwnFacts) {
  EXPECT_EQ(route({{"command", "plugin:app|version"}, {"args", json::object()}}).json,
            json(build_info::version).dump());
  EXPECT_EQ(route({{"command", "plugin:app|name"}, {"args", json::object()}}).json, R"("Velmora")");
  EXPECT_EQ(route({{"command", "plugin:app|identifier"}, {"args", json::object()}}).json,
            json(build_info::identifier).dump());
}

TEST_F(IpcRouterTest, AGrantedServiceThatThisProgramDoesNotProvideFailsWithoutRunningAnything) {
  EXPECT_EQ(error_text(route({{"command", "plugin:path|join"}, {"args", {{"paths", {"a", "b"}}}}})),
            "此程序不提供命令 plugin:path|join");
  EXPECT_TRUE(program_calls.empty());
  EXPECT_TRUE(window_calls.empty());
}

TEST_F(IpcRouterTest, MalformedRequestsAreRejectedBeforeAnyCommandRuns) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& text :
       {std::string(""), std::string("not json"), std::string("[]"), std::string(R"({"command":1,"args":{}})"),
        std::string(R"({"command":"app_info"})"), std::string(R"({"command":"app_info","args":[]})"),
        std::string(R"({"command":"app_info","args":{}} trailing)"),
        R"({"command":"settings_set","args":{"key":"k","value":)" + deep + "}}",
        // A key given twice, at any depth: a stored record would silently keep only one of the two values.
        std::string(R"({"command":"session_save","args":{"session":{"token":"a","token":"b"}}})"),
        std::string(R"({"command":"session_save","args":{"session":{"token":"a"},"session":{"token":"b"}}})"),
        std::string(R"({"command":"app_info","command":"app_info","args":{}})")}) {
    const commands::Answer answer = route_text(text);
    EXPECT_FALSE(answer.ok) << text;
    EXPECT_TRUE(json::parse(answer.json).is_string()) << answer.json;
  }
  EXPECT_TRUE(program_calls.empty());
  EXPECT_THAT(error_text(route_text(R"({"command":"x","args":{"a":{"b":1,"b":2}}})")), ::testing::HasSubstr("`b`"));
}

TEST_F(IpcRouterTest, ARequestWithARawNulAnywhereIsRefusedWithTheReadersMessage) {
  for (const std::string& text : test_support::with_nul_bytes(R"({"command":"app_info","args":{}})")) {
    EXPECT_EQ(error_text(route_text(text)), "请求不是有效的 JSON：" + json_read::value(text).error())
        << ::testing::PrintToString(text);
  }
  EXPECT_TRUE(program_calls.empty());
}

}  // namespace
