#include "settings.hpp"

#include <variant>

#include "config.hpp"
#include "json_text.hpp"
#include "os/files.hpp"

namespace settings {

PoisonMutex<> LOCK;

nlohmann::json load() {
  auto bytes = os::read_file(config::settings_path());
  if (!std::holds_alternative<std::string>(bytes)) return nlohmann::json::object();
  nlohmann::json map = nlohmann::json::parse(std::get<std::string>(bytes), nullptr, false);
  if (!map.is_object()) return nlohmann::json::object();
  return map;
}

std::optional<nlohmann::json> get(const std::string& key) {
  return LOCK.run(
      [&](std::monostate&) -> std::optional<nlohmann::json> {
        nlohmann::json map = load();
        auto found = map.find(key);
        if (found == map.end()) return std::nullopt;
        return *found;
      },
      [] { return std::optional<nlohmann::json>{}; });
}

void set(const std::string& key, nlohmann::json value) {
  LOCK.run(
      [&](std::monostate&) {
        nlohmann::json map = load();
        map[key] = std::move(value);
        if (!config::ensure_data_dir()) return;
        auto text = json_text::indented(map);
        if (text) (void)os::write_file(config::settings_path(), text.value());
      },
      [] {});
}

}  // namespace settings
