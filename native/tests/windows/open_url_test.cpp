#include "platform/open_url.hpp"

#include <gtest/gtest.h>

// Only the refusals run here: an accepted link would start the user's browser or mail program, which a test
// under Wine must not do; the call that hands it over is the system's ShellExecuteW.
namespace {

TEST(WindowsOpenUrl, RefusesEverySchemeButTheWebAndMail) {
  for (const char* url : {"HTTPS://example.com", "Http://example.com", "MAILTO:a@example.com", "file:///C:/Windows/notepad.exe",
                          "C:\\Windows\\System32\\calc.exe", "calc.exe", "javascript:alert(1)", "ms-settings:",
                          " https://example.com", "", "https:/example.com", "velmora://open"}) {
    Status opened = platform::win::open_url(url);
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(opened.error(), "不支持的链接协议") << url;
  }
}

}  // namespace
