#include "bridge_script.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(BridgeScript, TheReplyEnvelopeCarriesTheAnswerOrTheErrorValueUnchanged) {
  EXPECT_EQ(bridge_script::reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(bridge_script::reply_envelope(true, R"({"a":[1,"澄"]})"), R"({"ok":true,"value":{"a":[1,"澄"]}})");
  EXPECT_EQ(bridge_script::reply_envelope(false, R"("连接状态锁失效")"), R"({"ok":false,"value":"连接状态锁失效"})");
  EXPECT_TRUE(json::parse(bridge_script::reply_envelope(false, R"("a \"quoted\" text")")).is_object());
}

TEST(BridgeScript, EventScriptsQuoteTheNameAndPayloadAsAsciiLiterals) {
  EXPECT_EQ(bridge_script::event_script("tray-disconnect", nullptr),
            R"(window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("tray-disconnect",null);)");
  // Quotes, line separators and a closing script tag stay inside the literals.
  const std::string script = bridge_script::event_script("x\");alert(1);//", {{"t", "\u2028</script>澄"}});
  EXPECT_EQ(script,
            R"(window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("x\");alert(1);//",{"t":"\u2028</script>\u6f84"});)");
}

}  // namespace
