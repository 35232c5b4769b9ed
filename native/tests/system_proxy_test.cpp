#include "platform/win/system_proxy.hpp"

#include <gtest/gtest.h>

#include <array>

#include "config.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "xray/ports.hpp"

namespace {

using platform::win::PriorProxyState;
using platform::win::SystemProxy;
using testing_support::ProxyValues;
using testing_support::proxy_values;
using test_support::file_text;
using testing_support::Scratch;
using testing_support::set_proxy_values;
using test_support::put_file;

// The ports that heal_orphan and is_pointing_at_our_server treat as the tunnel's own.
constexpr std::array<std::uint16_t, 3> kPorts = {10800, 10801, 10802};

// WinINet's notices leave no trace that a test can read on Windows; the stand-in logs them.
#ifndef _WIN32
using testing_support::wininet_notices;
// The log entries that a single proxy change adds; an enable followed by a restore gives this pair
// twice.
const std::vector<std::string> kOneNotice = {"39", "37"};
#endif

TEST(SystemProxy, EnableSavesTheUsersValuesAndRestorePutsThemBack) {
  Scratch scratch;
  const ProxyValues user{1, "corp.example:3128", "*.corp;<local>"};
  set_proxy_values(user);
  SystemProxy proxy;
  ASSERT_TRUE(proxy.enable(10802).ok());
  // Only enable and server change; the user's override "*.corp;<local>" stays in place while the
  // tunnel is on.
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp;<local>"}));
  // The backup stores enable as a JSON boolean, turned from the registry's 1 into true.
  EXPECT_EQ(file_text(config::proxy_backup_path()),
            R"({"enable":true,"server":"corp.example:3128","override":"*.corp;<local>"})");
#ifndef _WIN32
  EXPECT_EQ(wininet_notices(), kOneNotice);
#endif

  proxy.restore();
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
#ifndef _WIN32
  EXPECT_EQ(wininet_notices(), (std::vector<std::string>{"39", "37", "39", "37"}));
#endif
}

TEST(SystemProxy, WithoutUserValuesRestoreOnlySwitchesTheProxyOff) {
  Scratch scratch;
  SystemProxy proxy;
  ASSERT_TRUE(proxy.enable(10802).ok());
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "<local>"}));
  proxy.restore();
  // With no user values to bring back, restore writes only enable 0 and leaves enable's server and
  // "<local>" override in place.
  EXPECT_EQ(proxy_values(), (ProxyValues{0, "127.0.0.1:10802", "<local>"}));
}

TEST(SystemProxy, ASecondEnableSavesTheUsersValuesNotTheTunnels) {
  Scratch scratch;
  const ProxyValues user{0, "corp:8080", "<local>"};
  set_proxy_values(user);
  SystemProxy proxy;
  ASSERT_TRUE(proxy.enable(10802).ok());
  ASSERT_TRUE(proxy.enable(10802).ok());
  // The second enable must not save the tunnel's own values: the backup still holds the user's
  // enable false and "corp:8080".
  EXPECT_EQ(file_text(config::proxy_backup_path()), R"({"enable":false,"server":"corp:8080","override":"<local>"})");
  proxy.restore();
  EXPECT_EQ(proxy_values(), user);
}

// Whether the registry was opened at all shows only in the stand-in's folders.
#ifndef _WIN32
TEST(SystemProxy, RestoreWithoutEnableTouchesNothing) {
  Scratch scratch;
  put_file(config::proxy_backup_path(), R"({"enable":true,"server":"x:1","override":""})");
  SystemProxy proxy;
  proxy.restore();
  EXPECT_TRUE(std::filesystem::exists(config::proxy_backup_path()));
  // A backup left from an earlier run survives a restore on a proxy that never enabled, and the
  // registry folder is never even created.
  EXPECT_FALSE(std::filesystem::exists(scratch.registry_root())) << "the registry was opened";
  EXPECT_TRUE(wininet_notices().empty());
}

// The stand-in's registry can be damaged on demand; the system's cannot.
TEST(SystemProxy, UnreadableSettingsFailEnableBeforeAnythingChanges) {
  Scratch scratch;
  // A Software folder with nothing below it makes reading Internet Settings fail with os error 2,
  // so enable fails before it writes a backup or sends a notice.
  std::filesystem::create_directories(scratch.registry_root() / "Software");
  SystemProxy proxy;
  Status enabled = proxy.enable(10802);
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "读取 Internet Settings 失败：No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_TRUE(wininet_notices().empty());
}

// A folder in place of a value's file makes exactly that write fail.
TEST(SystemProxy, AFailedWriteRestoresTheSavedValuesAndAnswersThatStepsText) {
  struct Case {
    const char* blocked;
    const char* error;
    ProxyValues after;
  };
  // Each row puts a folder where one value's file would be. after holds the values that were read
  // before enable, so the write that failed was undone, and error names the step that failed.
  const Case cases[] = {
      {"ProxyServer", "写入 ProxyServer 失败：Is a directory (os error 21)", {0, std::nullopt, "<local>"}},
      {"ProxyEnable", "写入 ProxyEnable 失败：Is a directory (os error 21)", {std::nullopt, "corp:3128", "<local>"}},
      {"ProxyOverride", "写入 ProxyOverride 失败：Is a directory (os error 21)", {0, "corp:3128", std::nullopt}},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    const std::string blocked = c.blocked;
    // The blocked name gets no user value, so the folder takes its place and that value also stays
    // missing after the rollback.
    set_proxy_values({blocked == "ProxyEnable" ? std::nullopt : std::optional<std::uint32_t>(0),
                      blocked == "ProxyServer" ? std::nullopt : std::optional<std::string>("corp:3128"),
                      blocked == "ProxyOverride" ? std::nullopt : std::optional<std::string>("<local>")});
    std::filesystem::create_directories(scratch.registry_root() / "Software" / "Microsoft" / "Windows" /
                                        "CurrentVersion" / "Internet Settings" / c.blocked / "in-the-way");
    SystemProxy proxy;
    Status enabled = proxy.enable(10802);
    ASSERT_FALSE(enabled.ok()) << c.blocked;
    EXPECT_EQ(enabled.error(), c.error);
    EXPECT_EQ(proxy_values(), c.after) << c.blocked;
    EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path())) << c.blocked;
    // The restore that follows notifies; nothing is left saved for a later restore.
    EXPECT_EQ(wininet_notices(), kOneNotice) << c.blocked;
    proxy.restore();
    EXPECT_EQ(wininet_notices(), kOneNotice) << c.blocked;
  }
}
#endif

TEST(SystemProxy, EnableGoesOnWhenTheBackupCannotBeWritten) {
  Scratch scratch;
  // A file where the VelmoraWin folder should be makes the backup write fail; enable still
  // succeeds and points the server at the tunnel.
  put_file(scratch.root() / "appdata" / "VelmoraWin", "a file where the data folder's parent should be");
  SystemProxy proxy;
  ASSERT_TRUE(proxy.enable(10802).ok());
  EXPECT_EQ(proxy_values().server, "127.0.0.1:10802");
}

TEST(SystemProxy, RecognisesOurServerInPlainAndPerProtocolForm) {
  const struct {
    const char* server;
    bool ours;
  } cases[] = {
      {"127.0.0.1:10802", true},
      {"localhost:10800", true},
      {"  127.0.0.1:10801\t", true},
      {"http=127.0.0.1:10802;https=127.0.0.1:10802", true},
      {"http=corp:80; https = localhost:10802 ", true},
      {"socks=a=b=127.0.0.1:10800", true},
      {"LOCALHOST:10802", false},
      {"127.0.0.1:8080", false},
      {"127.0.0.1:010802", false},
      {"http://127.0.0.1:10802", false},
      {"", false},
      {" \u3000 ", false},
      {"127.0.0.1:10802\u3000", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win::is_pointing_at_our_server(c.server, kPorts), c.ours) << c.server;
  }
}

TEST(SystemProxy, OrphanCheckRepairsOnlyAProxyLeftPointingAtADeadTunnel) {
  const std::string valid_backup = R"({"enable":true,"server":"corp:3128","override":"*.corp"})";
  struct Case {
    const char* name;
    ProxyValues before;
    std::optional<std::string> backup;
    bool port_open;
    ProxyValues after;
    bool backup_left;
  };
  const ProxyValues per_protocol{1, "http=127.0.0.1:10802;https=127.0.0.1:10802", "<local>"};
  // With the proxy pointing at a dead port, a valid backup is restored, and a damaged or missing
  // backup leads only to enable 0; the backup goes away in all three cases. A proxy that is off,
  // another host form, another port or a live tunnel leaves the values and the backup untouched.
  const Case cases[] = {
      {"valid backup", per_protocol, valid_backup, false, {1, "corp:3128", "*.corp"}, false},
      {"damaged backup", per_protocol, "{\"enable\":true", false, {0, per_protocol.server, "<local>"}, false},
      {"missing backup", per_protocol, std::nullopt, false, {0, per_protocol.server, "<local>"}, false},
      {"proxy off", {0, "127.0.0.1:10802", "<local>"}, valid_backup, false, {0, "127.0.0.1:10802", "<local>"}, true},
      {"upper-case host", {1, "LOCALHOST:10802", "<local>"}, valid_backup, false, {1, "LOCALHOST:10802", "<local>"}, true},
      {"another port", {1, "127.0.0.1:8080", "<local>"}, valid_backup, false, {1, "127.0.0.1:8080", "<local>"}, true},
      {"live tunnel", {1, "127.0.0.1:10802", "<local>"}, valid_backup, true, {1, "127.0.0.1:10802", "<local>"}, true},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    set_proxy_values(c.before);
    if (c.backup) put_file(config::proxy_backup_path(), *c.backup);
    SystemProxy proxy;
    std::vector<std::uint16_t> tested;
    // The probe records the ports it is asked about. The live-tunnel row expects only 10800, so
    // probing stops at the first port that answers.
    proxy.heal_orphan(kPorts, [&](std::uint16_t port) {
      tested.push_back(port);
      return c.port_open;
    });
    EXPECT_EQ(proxy_values(), c.after) << c.name;
    EXPECT_EQ(std::filesystem::exists(config::proxy_backup_path()), c.backup_left) << c.name;
#ifndef _WIN32
    // A repair sends two notices and an unchanged proxy sends none.
    EXPECT_EQ(wininet_notices().size(), c.after == c.before ? 0u : 2u) << c.name;
#endif
    if (c.port_open) {
      EXPECT_EQ(tested, std::vector<std::uint16_t>{10800}) << c.name;
    }
  }
}

TEST(SystemProxy, OrphanCheckLeavesALiveListenerAlone) {
  Scratch scratch;
  auto listener = std::make_unique<testing_support::LoopbackServer>(std::vector<std::optional<std::string>>{});
  // ports[0] has nothing listening and ports[1] is the live listener that the proxy points at.
  const std::array<std::uint16_t, 2> ports = {testing_support::unused_port(), listener->port()};
  const ProxyValues pointing{1, "127.0.0.1:" + std::to_string(ports[1]), "<local>"};
  set_proxy_values(pointing);
  put_file(config::proxy_backup_path(), R"({"enable":false,"server":"","override":""})");
  SystemProxy proxy;
  proxy.heal_orphan(ports, xray::is_port_open);
  EXPECT_EQ(proxy_values(), pointing);

  listener.reset();
  proxy.heal_orphan(ports, xray::is_port_open);
  // Once the listener is gone the real probe finds no port open. The backup's empty server and
  // override do not replace the current ones; only enable goes to 0.
  EXPECT_EQ(proxy_values(), (ProxyValues{0, pointing.server, "<local>"}));
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

// The stand-in's registry can be damaged on demand; the system's cannot.
#ifndef _WIN32
bool nothing_listens(std::uint16_t) { return false; }

TEST(SystemProxy, OrphanCheckWithUnreadableSettingsDoesNothing) {
  Scratch scratch;
  // A registry root with no Software folder makes reading fail, so heal_orphan changes nothing and
  // the backup is kept.
  std::filesystem::create_directories(scratch.registry_root());
  put_file(config::proxy_backup_path(), "{}");
  SystemProxy proxy;
  proxy.heal_orphan(kPorts, nothing_listens);
  EXPECT_TRUE(std::filesystem::exists(config::proxy_backup_path()));
}
#endif

}  // namespace
