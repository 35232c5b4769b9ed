#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge_script.hpp"
#include "build_info.hpp"
#include "win32/page_protocol.hpp"

// How the Windows host serves the page in WebView2 and carries its calls.
namespace {

using ::testing::Optional;

// crypto.subtle and navigator.clipboard exist only in a secure context: the page must come from an https origin.
TEST(PageProtocol, ThePageComesFromAFixedHttpsOrigin) {
  EXPECT_EQ(page_protocol::page_url(), "https://velmora.localhost/index.html");
  EXPECT_TRUE(std::string_view(page_protocol::origin).starts_with("https://"));
}

TEST(PageProtocol, OnlyAddressesUnderTheOwnOriginAreLocal) {
  EXPECT_TRUE(page_protocol::is_local("https://velmora.localhost/"));
  EXPECT_TRUE(page_protocol::is_local("https://velmora.localhost/assets/a.js"));
  for (const char* other : {"https://velmora.localhost", "https://velmora.localhost.evil.com/",
                            "https://velmora.localhostx/", "http://velmora.localhost/", "https://example.com/",
                            "about:blank"}) {
    EXPECT_FALSE(page_protocol::is_local(other)) << other;
  }
}

TEST(PageProtocol, TheRequestedPathDropsQueryAndFragment) {
  EXPECT_THAT(page_protocol::request_path("https://velmora.localhost/"), Optional(std::string("/")));
  EXPECT_THAT(page_protocol::request_path("https://velmora.localhost/assets/x.css?v=1#top"),
              Optional(std::string("/assets/x.css")));
  EXPECT_THAT(page_protocol::request_path("https://velmora.localhost/a%20b"), Optional(std::string("/a%20b")));
  EXPECT_FALSE(page_protocol::request_path("https://example.com/index.html"));
}

TEST(PageProtocol, ACallCarriesAPositiveIdAndTheRequestText) {
  auto call = page_protocol::parse_call(R"({"id":7,"request":"{\"command\":\"app_info\",\"args\":{}}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->request, R"({"command":"app_info","args":{}})");
  for (const char* bad : {R"({"id":0,"request":"x"})", R"({"id":-1,"request":"x"})", R"({"id":"1","request":"x"})",
                          R"({"id":1,"request":{}})", R"({"request":"x"})", R"([1,"x"])", "not json", ""}) {
    EXPECT_FALSE(page_protocol::parse_call(bad)) << bad;
  }
}

TEST(PageProtocol, TheReplyCarriesTheEnvelopeAsText) {
  const std::string envelope = bridge_script::reply_envelope(true, R"({"text":"澄舟"})");
  EXPECT_EQ(page_protocol::reply_message(7, envelope), R"({"id":7,"reply":"{\"ok\":true,\"value\":{\"text\":\"澄舟\"}}"})");
}

// WebKitGTK draws overlay scroll bars; WebView2 must too, or the page narrows where it scrolls.
TEST(PageProtocol, TheEngineDrawsOverlayScrollBarsAndOffersDeveloperToolsOnlyOutsideTheShippedBuild) {
  const page_protocol::EngineSettings settings = page_protocol::engine_settings();
  EXPECT_TRUE(settings.overlay_scroll_bars);
  EXPECT_EQ(settings.dev_tools, std::string_view(build_info::environment) != "prod");
}

TEST(PageProtocol, TheBridgeForWebView2SpeaksThroughWebMessages) {
  const std::string& script = bridge_script::webview2_source();
  EXPECT_THAT(script, ::testing::HasSubstr("window.chrome.webview"));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("@CHANNEL@")));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("messageHandlers")));
}

}  // namespace
