#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "poison_mutex.hpp"

// The page's key/value map in "settings.json".
namespace settings {

// Serializes every get and set of the process.
extern PoisonMutex<> LOCK;

// The map from "settings.json"; an empty map on any failure. Callers hold LOCK.
nlohmann::json load();

// A copy of the stored value, or nothing (also when LOCK is poisoned).
std::optional<nlohmann::json> get(const std::string& key);

// Stores the value under the key; every failure is dropped.
void set(const std::string& key, nlohmann::json value);

}  // namespace settings
