/*
 * Tests the proxy controller's reading and writing of the Internet Settings values, and
 * os::registry's key and value calls on a separate test key. put_raw and get_raw use the registry
 * API directly, so each value the controller reads was stored exactly as given, and each value it
 * writes is checked by type and bytes. Results of the registry calls are variants of a key or
 * value and a Windows error code, compared with the system's constants.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <string_view>

#include "os/error.hpp"
#include "os/registry.hpp"
#include "platform/win/system_proxy.hpp"
#include "support/scratch.hpp"

// The system's own registry (Wine's, in the build's throwaway prefix): values written with the system's calls are
// read through the controller, and what the controller writes is read back the same way.
namespace {

namespace registry = os::registry;
using namespace std::string_literals;
using platform::win::PriorProxyState;

// The key that put_raw and get_raw reach under HKEY_CURRENT_USER; the proxy values are kept there.
constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Deleted as a whole tree by TestKey, so each test using it starts and ends without it.
constexpr const wchar_t* kTestKey = L"Software\\Velmora Test";

// A value written by hand, as another program would.
void put_raw(const wchar_t* name, DWORD type, std::string_view bytes) {
  HKEY key = nullptr;
  // Creates the key when missing; the bytes go in unchecked, which lets a three-byte REG_DWORD or
  // a string without its NUL be stored.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A value read by hand: its type and bytes.
std::pair<DWORD, std::string> get_raw(const wchar_t* name) {
  // Values longer than 1024 bytes fail the query and read as {REG_NONE, "missing"}, like absent
  // ones.
  BYTE buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer;
  // RRF_RT_ANY takes every type and RRF_NOEXPAND keeps REG_EXPAND_SZ unexpanded, so the stored
  // type is reported.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                                      buffer, &size);
  if (status != ERROR_SUCCESS) return {REG_NONE, "missing"};
  return {type, std::string(reinterpret_cast<const char*>(buffer), size)};
}

std::string utf16(std::wstring_view text) {
  // The UTF-16 units as raw bytes in native order: L"corp:80" gives 14 bytes, and utf16({L"\0",
  // 1}) adds the two zero bytes of a terminator.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

PriorProxyState current() {
  auto values = platform::win::read_current();
  EXPECT_TRUE(values.ok()) << values.error();
  // A failed read records a non-fatal failure and compares as a default state, so the loop still
  // runs each case.
  return values.ok() ? values.value() : PriorProxyState{};
}

struct TestKey {
  ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
};

// Each case stores the same text in both ProxyServer and ProxyOverride, so both expected strings
// match.
TEST(WindowsRegistry, ReadsEveryWayAnotherProgramMayHaveWrittenTheValues) {
  const struct {
    const char* name;
    DWORD enable_type;
    std::string enable_bytes;
    DWORD text_type;
    std::string text_bytes;
    PriorProxyState expected;
  } cases[] = {
      {"big-endian double word", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\1", 4), REG_SZ, utf16(L"corp:80") + utf16({L"\0", 1}),
       {true, "corp:80", "corp:80"}},
      {"three-byte double word", REG_DWORD, std::string("\1\0\0", 3), REG_EXPAND_SZ, utf16(L"%HOST%:80") + utf16({L"\0", 1}),
       {false, "%HOST%:80", "%HOST%:80"}},
      {"zero", REG_DWORD, std::string("\0\0\0\0", 4), REG_MULTI_SZ, utf16({L"a:1\0b:2\0\0", 8}), {false, "a:1\0b:2"s, "a:1\0b:2"s}},
      {"binary", REG_BINARY, std::string("\1\0\0\0", 4), REG_BINARY, utf16(L"corp:80"), {false, "", ""}},
      {"no terminating NUL, odd length", REG_DWORD, std::string("\x00\x01\x00\x00", 4), REG_SZ, utf16(L"x:1") + "\x41",
       {true, "x:1", "x:1"}},
      {"unpaired surrogate", REG_DWORD, std::string("\x02\x00\x00\x00", 4), REG_SZ, utf16({L"x\xD800\0", 3}),
       {true, "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    testing_support::Scratch scratch;
    put_raw(L"ProxyEnable", c.enable_type, c.enable_bytes);
    put_raw(L"ProxyServer", c.text_type, c.text_bytes);
    put_raw(L"ProxyOverride", c.text_type, c.text_bytes);
    // Traced from the cases: big-endian 0 0 0 1 reads as on, three bytes of REG_DWORD read as off,
    // REG_MULTI_SZ keeps its inner NUL, REG_BINARY text reads empty, a trailing odd byte is
    // dropped, and a lone surrogate becomes the three bytes given after x.
    EXPECT_EQ(current(), c.expected) << c.name;
  }
}

TEST(WindowsRegistry, MissingValuesReadAsOffAndEmpty) {
  testing_support::Scratch scratch;
  EXPECT_EQ(current(), PriorProxyState{});
}

TEST(WindowsRegistry, EnableWritesADoubleWordAndTextsWithTheirNulAndRestorePutsTheUsersBack) {
  testing_support::Scratch scratch;
  put_raw(L"ProxyEnable", REG_DWORD, std::string("\0\0\0\0", 4));
  put_raw(L"ProxyServer", REG_EXPAND_SZ, utf16(L"corp:3128") + utf16({L"\0", 1}));
  platform::win::SystemProxy proxy;
  // Enable turns the port into a loopback address, writes ProxyEnable as a little-endian 1 and
  // each text as REG_SZ with its NUL.
  ASSERT_TRUE(proxy.enable(10802).ok());
  EXPECT_EQ(get_raw(L"ProxyEnable"), std::make_pair(DWORD{REG_DWORD}, std::string("\1\0\0\0", 4)));
  EXPECT_EQ(get_raw(L"ProxyServer"), std::make_pair(DWORD{REG_SZ}, utf16(L"127.0.0.1:10802") + utf16({L"\0", 1})));
  EXPECT_EQ(get_raw(L"ProxyOverride"), std::make_pair(DWORD{REG_SZ}, utf16(L"<local>") + utf16({L"\0", 1})));

  proxy.restore();
  EXPECT_EQ(get_raw(L"ProxyEnable"), std::make_pair(DWORD{REG_DWORD}, std::string("\0\0\0\0", 4)));
  // Written back as the controller writes every text: REG_SZ.
  EXPECT_EQ(get_raw(L"ProxyServer"), std::make_pair(DWORD{REG_SZ}, utf16(L"corp:3128") + utf16({L"\0", 1})));
  // After restore, ProxyOverride reads as the same "<local>" that enable wrote.
  EXPECT_EQ(get_raw(L"ProxyOverride"), std::make_pair(DWORD{REG_SZ}, utf16(L"<local>") + utf16({L"\0", 1})));
}

TEST(WindowsRegistry, KeysAndValuesCarryTheSystemsCodes) {
  TestKey cleanup;
  // Removed beforehand as well, so the first open meets a missing key whatever an earlier run
  // left.
  RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  auto missing = registry::open_for_reading("Software\\Velmora Test");
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_EQ(std::get<int>(missing), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(os::is_not_found(std::get<int>(missing)));

  // A subkey name outside ASCII, created together with its parent by the writing open.
  auto created = registry::open_for_writing("Software\\Velmora Test\\中文");
  ASSERT_TRUE(std::holds_alternative<registry::Key>(created));
  // Five bytes under the big-endian type: the value is stored and read back without any check of
  // its length.
  const registry::Value odd{registry::reg_dword_big_endian, std::string("\0\0\0\7\0", 5)};
  EXPECT_EQ(registry::set_value(std::get<registry::Key>(created), "Odd", odd), std::nullopt);
  // Larger than the first buffer the query tries.
  const registry::Value large{registry::reg_binary, std::string(5000, '\x5a')};
  EXPECT_EQ(registry::set_value(std::get<registry::Key>(created), "Large", large), std::nullopt);

  auto reopened = registry::open_for_reading("Software\\Velmora Test\\中文");
  ASSERT_TRUE(std::holds_alternative<registry::Key>(reopened));
  for (const auto& [name, stored] : {std::pair{"Odd", odd}, std::pair{"Large", large}}) {
    auto read = registry::query_value(std::get<registry::Key>(reopened), name);
    ASSERT_TRUE(std::holds_alternative<registry::Value>(read)) << name;
    EXPECT_EQ(std::get<registry::Value>(read).type, stored.type) << name;
    EXPECT_EQ(std::get<registry::Value>(read).bytes, stored.bytes) << name;
  }
  // A missing value answers the system's ERROR_FILE_NOT_FOUND, like a missing key.
  auto absent = registry::query_value(std::get<registry::Key>(reopened), "Absent");
  ASSERT_TRUE(std::holds_alternative<int>(absent));
  EXPECT_EQ(std::get<int>(absent), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsRegistry, AKeyOpenedForReadingRefusesWrites) {
  TestKey cleanup;
  ASSERT_TRUE(std::holds_alternative<registry::Key>(registry::open_for_writing("Software\\Velmora Test")));
  auto reading = registry::open_for_reading("Software\\Velmora Test");
  ASSERT_TRUE(std::holds_alternative<registry::Key>(reading));
  // The write is refused with the system's own code, not a generic failure.
  EXPECT_EQ(registry::set_value(std::get<registry::Key>(reading), "X", {registry::reg_sz, ""}), ERROR_ACCESS_DENIED);
}

}  // namespace
