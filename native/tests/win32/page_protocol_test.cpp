/*
 * Tests the helpers that the Windows host uses between WebView2 and the page: where the page is
 * served from and which addresses belong to it, how calls from the page are parsed and replies
 * framed, and which engine settings, navigations and menu entries each case allows. Each test
 * calls the functions directly with literal inputs; no window or engine is created.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge_script.hpp"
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
  // The origin without a trailing slash, a host with a longer name, and the http scheme all fail,
  // so only the exact origin followed by '/' counts as local.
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
  // Percent escapes are kept as they are, not decoded.
  EXPECT_THAT(page_protocol::request_path("https://velmora.localhost/a%20b"), Optional(std::string("/a%20b")));
  // An address under another origin yields no path at all.
  EXPECT_FALSE(page_protocol::request_path("https://example.com/index.html"));
}

TEST(PageProtocol, ACallCarriesAPositiveIdAndTheRequestText) {
  auto call = page_protocol::parse_call(R"({"id":7,"request":"{\"command\":\"app_info\",\"args\":{}}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->request, R"({"command":"app_info","args":{}})");
  // The id must be a positive JSON integer and the request must be a string. A zero, negative or
  // quoted id, an object request, a missing id, an array, non-JSON text and the empty string are
  // all rejected.
  for (const char* bad : {R"({"id":0,"request":"x"})", R"({"id":-1,"request":"x"})", R"({"id":"1","request":"x"})",
                          R"({"id":1,"request":{}})", R"({"request":"x"})", R"([1,"x"])", "not json", ""}) {
    EXPECT_FALSE(page_protocol::parse_call(bad)) << bad;
  }
}

TEST(PageProtocol, TheReplyCarriesTheEnvelopeAsText) {
  const std::string envelope = bridge_script::reply_envelope(true, R"({"text":"澄舟"})");
  // The envelope is nested as escaped text under "reply", and non-ASCII characters pass through
  // unescaped.
  EXPECT_EQ(page_protocol::reply_message(7, envelope), R"({"id":7,"reply":"{\"ok\":true,\"value\":{\"text\":\"澄舟\"}}"})");
}

// WebKitGTK draws overlay scroll bars; WebView2 must too, or the page narrows where it scrolls.
TEST(PageProtocol, TheEngineDrawsOverlayScrollBarsAndOffersDeveloperToolsOnlyOutsideTheShippedBuild) {
  // Only "prod" turns the developer tools off; overlay scroll bars are on in every environment.
  for (const auto& [environment, dev_tools] : {std::pair{"prod", false}, std::pair{"uat", true}, std::pair{"dev", true}}) {
    SCOPED_TRACE(environment);
    const page_protocol::EngineSettings settings = page_protocol::engine_settings(environment);
    EXPECT_TRUE(settings.overlay_scroll_bars);
    EXPECT_EQ(settings.dev_tools, dev_tools);
  }
}

TEST(PageProtocol, OnlyTheOwnPageLoadsInTheWindowAndWebPagesGoToTheBrowser) {
  using page_protocol::Navigation;
  struct Case {
    const char* uri;
    Navigation outcome;
  };
  // Scheme matching is case-sensitive: uppercase HTTPS is refused, not sent to the browser.
  // about:blank loads but about:srcdoc does not; foreign http and https addresses go to the
  // browser, and every other scheme, like the empty string, is refused.
  for (const Case& c : {Case{"https://velmora.localhost/index.html", Navigation::load}, Case{"about:blank", Navigation::load},
                        Case{"https://example.com/pay", Navigation::browser}, Case{"http://example.com/", Navigation::browser},
                        Case{"https://velmora.localhost.evil.com/", Navigation::browser},
                        Case{"HTTPS://example.com/", Navigation::refuse}, Case{"file:///C:/Windows/win.ini", Navigation::refuse},
                        Case{"velmora://open", Navigation::refuse}, Case{"mailto:a@example.com", Navigation::refuse},
                        Case{"javascript:alert(1)", Navigation::refuse}, Case{"about:srcdoc", Navigation::refuse},
                        Case{"", Navigation::refuse}}) {
    EXPECT_EQ(page_protocol::navigation_for(c.uri), c.outcome) << c.uri;
  }
}

TEST(PageProtocol, TheContextMenuKeepsTheEditingEntriesInTextFieldsAndTheDeveloperToolsWhereTheyAreOn) {
  const page_protocol::EngineSettings shipped = page_protocol::engine_settings("prod");
  const page_protocol::EngineSettings development = page_protocol::engine_settings("dev");
  // With shipped settings, the editing entries are kept only when the menu is opened over a text
  // field.
  for (const char* name : {"cut", "copy", "paste", "selectAll"}) {
    EXPECT_TRUE(page_protocol::keeps_menu_entry(name, true, shipped)) << name;
    EXPECT_FALSE(page_protocol::keeps_menu_entry(name, false, shipped)) << name;
  }
  // Every other entry is dropped even in a text field, including the empty name.
  for (const char* name : {"undo", "redo", "pasteAndMatchStyle", "separator", "emoji", "back", "reload", "saveAs",
                           "print", "inspectElement", "spellCheck", "custom", ""}) {
    EXPECT_FALSE(page_protocol::keeps_menu_entry(name, true, shipped)) << name;
  }
  // With development settings, inspectElement is kept outside text fields, while reload is still
  // dropped.
  EXPECT_TRUE(page_protocol::keeps_menu_entry("inspectElement", false, development));
  EXPECT_FALSE(page_protocol::keeps_menu_entry("reload", false, development));
}

TEST(PageProtocol, TheBridgeForWebView2SpeaksThroughWebMessages) {
  const std::string& script = bridge_script::webview2_source();
  EXPECT_THAT(script, ::testing::HasSubstr("window.chrome.webview"));
  // No placeholder may be left unreplaced, and nothing may refer to messageHandlers, so the script
  // speaks only through window.chrome.webview.
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("@CHANNEL@")));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("messageHandlers")));
}

}  // namespace
