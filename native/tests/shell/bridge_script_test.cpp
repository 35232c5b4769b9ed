/*
 * Tests the JavaScript that links the page and the host: the reply envelope around a command's
 * JSON result, the script that delivers a named event, and the WebView2 bridge source. The first
 * two are compared as exact text. The bridge is run under Node with a scripted
 * window.chrome.webview and judged by the JSON it prints.
 */
#include "bridge_script.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/test_files.hpp"

namespace {

using nlohmann::json;

// The second argument is already JSON text and is spliced in untouched, non-ASCII characters
// included. Only the flag decides between true and false.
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

// WebView2's web messages carry no reply: the bridge numbers its calls and settles each with the host's message of
// the same id, in whatever order they come. Run in Node with a stand-in for window.chrome.webview.
TEST(BridgeScript, TheWebView2BridgeMatchesRepliesToCallsById) {
  // The folder is named by process id, so runs in parallel do not share the script.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("bridge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path script = folder / "bridge.mjs";
  // The calls are answered in reverse order, and the first call is answered twice; that second
  // answer must not change its settled value. The second call passes no arguments but must still
  // send an empty args object.
  test_support::put_file(script, R"JS(const listeners = [];
const posted = [];
globalThis.window = globalThis;
window.chrome = { webview: { addEventListener: (type, fn) => listeners.push(fn), postMessage: (text) => posted.push(text) } };
)JS" + bridge_script::webview2_source() + R"JS(
const first = window.__VELMORA__.invoke("app_info", {});
const second = window.__VELMORA__.invoke("plugin:window|title");
const [a, b] = posted.map((text) => JSON.parse(text));
const send = (id, reply) => listeners.forEach((fn) => fn({ data: JSON.stringify({ id, reply }) }));
send(b.id, '{"ok":false,"value":"no"}');
send(a.id, '{"ok":true,"value":{"v":1}}');
send(a.id, '{"ok":true,"value":"late"}');
const settled = await Promise.allSettled([first, second]);
console.log(JSON.stringify({ requests: [JSON.parse(a.request), JSON.parse(b.request)], distinct: a.id !== b.id, settled }));
)JS");
  // popen captures only the script's standard output. pclose gives zero only if node exits with
  // status zero.
  FILE* node = ::popen(("node " + script.string()).c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, node)) output.append(buffer, got);
  EXPECT_EQ(::pclose(node), 0) << output;
  // The folder is removed before the output is compared.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(json::parse(output), json::parse(R"({"requests": [{"command": "app_info", "args": {}},
                                                              {"command": "plugin:window|title", "args": {}}],
                                                 "distinct": true,
                                                 "settled": [{"status": "fulfilled", "value": {"v": 1}},
                                                             {"status": "rejected", "reason": "no"}]})"));
}

}  // namespace
