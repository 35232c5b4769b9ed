#include "settings.hpp"

#include <string>
#include <variant>

#include "config.hpp"
#include "json_read.hpp"
#include "json_text.hpp"
#include "os/files.hpp"

namespace settings {

PoisonMutex<> LOCK;

nlohmann::json load() {
  auto bytes = os::read_file(config::settings_path());
  if (!std::holds_alternative<std::string>(bytes)) return nlohmann::json::object();
  auto map = json_read::value(std::get<std::string>(bytes));
  if (!map || !map.value().is_object()) return nlohmann::json::object();
  return std::move(map).value();
}

std::optional<nlohmann::json> get(const std::string& key) {
  auto guard = LOCK.lock();
  if (guard.poisoned()) return std::nullopt;
  nlohmann::json map = load();
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return *found;
}

void set(const std::string& key, const nlohmann::json& value) {
  auto guard = LOCK.lock();
  if (guard.poisoned()) return;
  nlohmann::json map = load();
  map[key] = value;
  auto dir = config::ensure_data_dir();
  if (!dir) return;
  auto text = json_text::indented(map);
  if (!text) return;
  // The new text goes to a file of its own that replaces the old one, so that a write failing
  // half-way leaves the earlier settings in place rather than a damaged file.
  (void)os::write_file(config::settings_path(), text.value());
}

}  // namespace settings
