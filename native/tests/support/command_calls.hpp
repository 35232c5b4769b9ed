#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "command_handler.hpp"

// One call as the page sends it, and its answer once the handler gives it.
struct PendingCall {
  bool handled = false;
  std::shared_ptr<std::promise<commands::Answer>> promise = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> answer = promise->get_future();

  bool answered() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waits for the answer; generous, since only a hung handler would come near it.
  commands::Answer get() {
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "\"no answer\""};
    return answer.get();
  }
};

inline PendingCall send(commands::Handler& handler, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
  PendingCall call;
  auto promise = call.promise;
  call.handled =
      handler.handle(command, args, [promise](commands::Answer answer) { promise->set_value(std::move(answer)); });
  return call;
}

// A synchronous call's answer, which must be there when handle returns.
inline commands::Answer answer_now(commands::Handler& handler, const std::string& command,
                                   const nlohmann::json& args = nlohmann::json::object()) {
  PendingCall call = send(handler, command, args);
  EXPECT_TRUE(call.handled) << command;
  EXPECT_TRUE(call.answered()) << command << " did not answer before handle returned";
  if (!call.answered()) return {false, "\"no answer\""};
  return call.answer.get();
}
