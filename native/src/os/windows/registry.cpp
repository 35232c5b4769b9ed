/*
 * Wraps keys under HKEY_CURRENT_USER in move-only Key objects whose State closes the key handle
 * when destroyed. open_for_reading opens an existing subkey, and open_for_writing creates the
 * subkey if it is missing; both give the Key or the Win32 status. query_value and set_value work
 * on an opened Key and read or write a value's raw bytes and type, with names converted to wide
 * text.
 */
#include "os/registry.hpp"

#include <windows.h>

#include <limits>
#include <vector>

#include "os/windows/wide_text.hpp"

namespace os::registry {

// A null key means there is nothing to close.
struct Key::State {
  HKEY key = nullptr;
  ~State() {
    if (key != nullptr) RegCloseKey(key);
  }
};

Key::Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

namespace {

Key wrap(HKEY key) {
  auto state = std::make_unique<Key::State>();
  state->key = key;
  return Key(std::move(state));
}

}  // namespace

std::variant<Key, int> open_for_reading(std::string_view subkey) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, windows::to_wide(subkey).c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  return wrap(key);
}

std::variant<Key, int> open_for_writing(std::string_view subkey) {
  HKEY key = nullptr;
  // Opens the subkey if it exists and creates it otherwise. A non-volatile key survives a restart.
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, windows::to_wide(subkey).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  return wrap(key);
}

std::variant<Value, int> query_value(const Key& key, std::string_view name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<BYTE> buffer(256);
  // The value may grow between asking for its size and reading it; ask again until it fits.
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    const LSTATUS status = RegQueryValueExW(key.state().key, wide_name.c_str(), nullptr, &type, buffer.data(), &size);
    // On ERROR_MORE_DATA, size holds the byte count needed, so the buffer grows to exactly that
    // and the read is tried again.
    if (status == ERROR_MORE_DATA) {
      buffer.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return static_cast<int>(status);
    // After success, size is the byte count actually stored. The bytes are returned as they are,
    // with the type, and string terminators are not stripped.
    return Value{type, std::string(reinterpret_cast<const char*>(buffer.data()), size)};
  }
}

std::optional<int> set_value(const Key& key, std::string_view name, const Value& value) {
  // The length parameter is a DWORD, so longer data cannot be passed.
  if (value.bytes.size() > std::numeric_limits<DWORD>::max()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const LSTATUS status =
      RegSetValueExW(key.state().key, windows::to_wide(name).c_str(), 0, value.type,
                     reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  return std::nullopt;
}

}  // namespace os::registry
