#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The current user's registry (HKEY_CURRENT_USER): typed values under keys, handed out and taken as raw bytes
// with their type number, so that callers decode every type themselves as the system stores it.
namespace os::registry {

// The system's type numbers.
enum ValueType : std::uint32_t {
  reg_sz = 1,
  reg_expand_sz = 2,
  reg_binary = 3,
  reg_dword = 4,
  reg_dword_big_endian = 5,
  reg_multi_sz = 7,
};

struct Value {
  std::uint32_t type = reg_binary;
  std::string bytes;
};

// An open key; closed when it goes out of scope.
class Key {
 public:
  struct State;
  explicit Key(std::unique_ptr<State> state);
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  ~Key();
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Opens a key below HKEY_CURRENT_USER for reading ("Software\\...", segments separated by backslashes).
std::variant<Key, int> open_for_reading(std::string_view subkey);

// Opens a key below HKEY_CURRENT_USER with full access, creating it (non-volatile) when it is missing.
std::variant<Key, int> open_for_writing(std::string_view subkey);

// One value of the key with its type, or the error code (a missing value gives the system's not-found code).
std::variant<Value, int> query_value(const Key& key, std::string_view name);

// Stores the value under the name, replacing whatever was there.
std::optional<int> set_value(const Key& key, std::string_view name, const Value& value);

}  // namespace os::registry
