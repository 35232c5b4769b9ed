#include "os/registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/environment.hpp"
#include "os/files.hpp"

// The registry stand-in: HKEY_CURRENT_USER is a folder under the per-user configuration folder, every key a folder
// below it and every value a file holding its type (4 bytes, little-endian) and then its bytes as the system would.
namespace os::registry {

struct Key::State {
  std::filesystem::path folder;
};

Key::Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

namespace {

constexpr const char* kRoot = "HKEY_CURRENT_USER";

// Keys that every Windows user profile has from its first sign-in.
constexpr const char* kProfileKeys[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"};

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The key's folder; nothing when a segment cannot name a folder.
std::optional<std::filesystem::path> key_folder(const std::filesystem::path& root, std::string_view subkey) {
  std::filesystem::path folder = root;
  size_t start = 0;
  for (;;) {
    size_t end = subkey.find('\\', start);
    std::string_view segment = subkey.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!is_plain_name(segment)) return std::nullopt;
    folder /= std::string(segment);
    if (end == std::string_view::npos) return folder;
    start = end + 1;
  }
}

// The root folder, laid out as a new profile the first time the store is used.
std::variant<std::filesystem::path, int> root_folder() {
  std::filesystem::path root = user_config_dir() / "registry" / kRoot;
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0) return root;
  if (errno != ENOENT) return errno;
  for (const char* key : kProfileKeys) {
    if (auto error = os::create_directories(*key_folder(root, key))) return *error;
  }
  return root;
}

}  // namespace

std::variant<Key, int> open_for_reading(std::string_view subkey) {
  auto root = root_folder();
  if (auto* error = std::get_if<int>(&root)) return *error;
  auto folder = key_folder(std::get<0>(root), subkey);
  if (!folder) return EINVAL;
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return Key(std::make_unique<Key::State>(Key::State{*folder}));
}

std::variant<Key, int> open_for_writing(std::string_view subkey) {
  auto root = root_folder();
  if (auto* error = std::get_if<int>(&root)) return *error;
  auto folder = key_folder(std::get<0>(root), subkey);
  if (!folder) return EINVAL;
  if (auto error = os::create_directories(*folder)) return *error;
  return Key(std::make_unique<Key::State>(Key::State{*folder}));
}

std::variant<Value, int> query_value(const Key& key, std::string_view name) {
  if (!is_plain_name(name)) return EINVAL;
  auto bytes = read_file(key.state().folder / std::string(name));
  if (auto* error = std::get_if<int>(&bytes)) return *error;
  const std::string& stored = std::get<0>(bytes);
  if (stored.size() < 4) return EIO;
  Value value;
  value.type = static_cast<std::uint32_t>(static_cast<unsigned char>(stored[0])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(stored[1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(stored[2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(stored[3])) << 24;
  value.bytes = stored.substr(4);
  return value;
}

std::optional<int> set_value(const Key& key, std::string_view name, const Value& value) {
  if (!is_plain_name(name)) return EINVAL;
  std::string stored;
  for (int shift = 0; shift < 32; shift += 8) stored.push_back(static_cast<char>((value.type >> shift) & 0xff));
  stored += value.bytes;
  return write_file(key.state().folder / std::string(name), stored);
}

}  // namespace os::registry
