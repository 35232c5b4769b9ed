// The registry stand-in's own store: folders and files under the configuration folder. The Windows registry itself
// is tested in windows/registry_test.cpp.
#ifndef _WIN32
#include "os/registry.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace {

namespace registry = os::registry;
using testing_support::Scratch;

// A fresh Scratch store already holds this key, so tests that need an existing key open it for
// writing.
constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Results are variants: a Key or Value on success, an int errno on failure; a value that was never
// set is ENOENT, not an empty value.
TEST(RegistryStore, ANewProfileHasTheInternetSettingsKeyAndNoValues) {
  Scratch scratch;
  auto key = registry::open_for_reading(kKey);
  ASSERT_TRUE(std::holds_alternative<registry::Key>(key));
  auto value = registry::query_value(std::get<registry::Key>(key), "ProxyEnable");
  ASSERT_TRUE(std::holds_alternative<int>(value));
  EXPECT_EQ(std::get<int>(value), ENOENT);
}

// Type and bytes are stored as given: a five-byte payload under a double-word type comes back byte
// for byte, and set_value answers zero on success.
TEST(RegistryStore, KeepsTypeAndRawBytesPerValue) {
  Scratch scratch;
  auto key = registry::open_for_writing("Software\\Velmora Test");
  ASSERT_TRUE(std::holds_alternative<registry::Key>(key));
  const registry::Value stored{registry::reg_dword_big_endian, std::string("\x00\x00\x00\x07\x00", 5)};
  ASSERT_FALSE(registry::set_value(std::get<registry::Key>(key), "Odd", stored));

  // Reopening the key for reading shows the value was kept in the store, not only in the Key that
  // wrote it.
  auto reread = registry::query_value(std::get<registry::Key>(registry::open_for_reading("Software\\Velmora Test")), "Odd");
  ASSERT_TRUE(std::holds_alternative<registry::Value>(reread));
  EXPECT_EQ(std::get<registry::Value>(reread).type, registry::reg_dword_big_endian);
  EXPECT_EQ(std::get<registry::Value>(reread).bytes, stored.bytes);
  // The file holds the type number, little-endian, then the bytes as they are.
  EXPECT_EQ(test_support::file_text(scratch.registry_root() / "Software" / "Velmora Test" / "Odd"),
            std::string("\x05\x00\x00\x00", 4) + stored.bytes);
}

// Reading never creates a key, while open_for_writing creates the missing key, after which reading
// it succeeds.
TEST(RegistryStore, AMissingKeyCannotBeOpenedForReadingButIsCreatedForWriting) {
  Scratch scratch;
  auto missing = registry::open_for_reading("Software\\Nobody");
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_EQ(std::get<int>(missing), ENOENT);
  ASSERT_TRUE(std::holds_alternative<registry::Key>(registry::open_for_writing("Software\\Nobody")));
  EXPECT_TRUE(std::holds_alternative<registry::Key>(registry::open_for_reading("Software\\Nobody")));
}

TEST(RegistryStore, RefusesNamesThatWouldLeaveTheKey) {
  Scratch scratch;
  // A parent step, an empty component, a forward slash and an empty path are each refused with an
  // int error instead of a Key.
  for (const char* subkey : {"Software\\..\\..\\x", "Software\\\\x", "Software/x", ""}) {
    EXPECT_TRUE(std::holds_alternative<int>(registry::open_for_writing(subkey))) << subkey;
  }
  auto key = registry::open_for_writing(kKey);
  // Value names are checked as well: a name holding a path step is refused with EINVAL.
  EXPECT_EQ(registry::set_value(std::get<registry::Key>(key), "../escape", {registry::reg_sz, ""}), EINVAL);
}

}  // namespace

#endif
