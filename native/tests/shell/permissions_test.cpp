#include "permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(Permissions, EveryAllowedCommandPassesForMainWindowAndLocalContentOnly) {
  const auto& keys = permissions::allowed_commands();
  ASSERT_EQ(keys.size(), 102u);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 102u);
  for (std::string_view key : keys) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(permissions::check(key, "main", true).ok());
    EXPECT_FALSE(permissions::check(key, "other", true).ok());
    EXPECT_FALSE(permissions::check(key, "main2", true).ok());
    EXPECT_FALSE(permissions::check(key, "", true).ok());
    EXPECT_FALSE(permissions::check(key, "main", false).ok());
  }
}

TEST(Permissions, CommandsTheTableHoldsByService) {
  std::map<std::string, int> per_service;
  for (std::string_view key : permissions::allowed_commands()) {
    ASSERT_EQ(key.substr(0, 7), "plugin:");
    per_service[std::string(key.substr(7, key.find('|') - 7))]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"http", 5}, {"image", 5},
                                               {"menu", 22}, {"path", 8},      {"resources", 1},
                                               {"tray", 12}, {"webview", 4},   {"window", 33}};
  EXPECT_EQ(per_service, expected);
  for (const char* key : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                          "plugin:window|start_dragging", "plugin:window|set_decorations",
                          "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:http|fetch",
                          "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel",
                          "plugin:http|fetch_cancel_body"}) {
    EXPECT_TRUE(permissions::check(key, "main", true).ok()) << key;
  }
}

TEST(Permissions, CommandsOutsideTheTableAreRefusedWithAText) {
  for (const char* key : {"plugin:window|set_size", "plugin:window|set_title", "plugin:window|show",
                          "plugin:window|hide", "plugin:window|set_min_size", "plugin:deep-link|get_current",
                          "plugin:fs|read_file", "plugin:shell|open", "plugin:window|", "plugin:window|minimize ",
                          "PLUGIN:window|minimize", "app_info", ""}) {
    const Status status = permissions::check(key, "main", true);
    ASSERT_FALSE(status.ok()) << key;
    EXPECT_NE(status.error().find(key), std::string::npos) << status.error();
  }
}

TEST(Permissions, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{{"main", "main", true},
                                                   {"main", "Main", false},
                                                   {"main", "mai", false},
                                                   {"main", "mainx", false},
                                                   {"m*n", "main", true},
                                                   {"m*n", "mainx", false},
                                                   {"*", "", true},
                                                   {"?ain", "main", true},
                                                   {"?ain", "ain", false},
                                                   {"/*", "/", true},
                                                   {"/*", "/v1/auth/otp", true},
                                                   {"/*", "", false},
                                                   {"a*b*c", "aXbYbZc", true},
                                                   {"a*b*c", "aXbYbZ", false},
                                                   // A "*" in the text is an ordinary character for the wildcard.
                                                   {"/*", "/*x", true},
                                                   {"/*", "/*", true},
                                                   {"*x", "**x", true},
                                                   {"a*b", "a*c", false},
                                                   {"a*?", "a*", true},
                                                   {"a?b", "a*b", true},
                                                   {"a*b", "a*", false}}) {
    EXPECT_EQ(permissions::glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(HttpScope, AllowsTheThreeApiOriginsWithAnyPathAndRefusesLookAlikes) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://api.velmora.app/v1/pricing", true},
           {"https://api.velmora.app/", true},
           {"https://api.velmora.app", true},
           {"https://api.velmora.app/v1/me?x=1#top", true},
           {"https://API.Velmora.App/v1/me", true},
           {"HTTPS://api.velmora.app/v1/me", true},
           {"https://api.velmora.app:443/v1/me", true},
           {"https://api.staging.velmora.app/v1/rules", true},
           {"https://localhost:8443/v1/geo/city", true},
           {"https://localhost:8443/*x", true},
           {"https://localhost:8443/v1/*", true},
           {"https://localhost/v1/geo/city", false},
           {"https://localhost:8444/v1", false},
           {"http://api.velmora.app/v1/me", false},
           {"http://api.velmora.app:443/v1/me", false},
           {"https://api.velmora.app:8443/v1/me", false},
           {"https://api.velmora.app@evil.com/", false},
           {"https://user:pass@api.velmora.app/", false},
           {"https://api.velmora.app.evil.com/", false},
           {"https://api.velmora.app./v1", false},
           {"https://evil.com/api.velmora.app/", false},
           {"https://evil.com?https://api.velmora.app/", false},
           {"https://api.velmora.app\\@evil.com/", false},
           {"https://api.velmora.app%2eevil.com/", false},
           {"https://api.velmora.app :443/", false},
           {"https://api.velmora.app:99999/", false},
           {"https://api.velmora.app:/v1", true},
           {"https://velmora.app/terms", false},
           {"https://staging.velmora.app/terms", false},
           {"ftp://api.velmora.app/", false},
           {"//api.velmora.app/v1", false},
           {"/v1/me", false},
           {"", false}}) {
    EXPECT_EQ(permissions::url_allowed("plugin:http|fetch", c.url), c.allowed) << c.url;
  }
}

TEST(HttpScope, EveryHttpCommandHasTheSameScopeAndOtherCommandsNone) {
  for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
                              "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
    EXPECT_TRUE(permissions::url_allowed(command, "https://api.velmora.app/v1/me")) << command;
    EXPECT_FALSE(permissions::url_allowed(command, "https://velmora.app/")) << command;
  }
  EXPECT_FALSE(permissions::url_allowed("plugin:window|close", "https://api.velmora.app/v1/me"));
  EXPECT_FALSE(permissions::url_allowed("fetch", "https://api.velmora.app/v1/me"));
}

TEST(UrlParse, SplitsSchemeHostPortPath) {
  auto url = permissions::parse_url("https://[::1]:8443/a/b?c#d");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8443u);
  EXPECT_EQ(url->path, "/a/b");
  url = permissions::parse_url("http://Example.COM");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 80u);
  EXPECT_EQ(url->path, "/");
  EXPECT_FALSE(permissions::parse_url("https://[::1/x"));
  EXPECT_FALSE(permissions::parse_url("https://:443/"));
  EXPECT_FALSE(permissions::parse_url("https://ex\xc3\xa4mple.com/"));
}

}  // namespace
