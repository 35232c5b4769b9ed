#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "poison_mutex.hpp"

// The page's key/value map in "settings.json". The native side knows none of the keys: values are kept
// exactly as the page sends them (null included) and no key is ever removed. Every call works on the
// file itself; nothing is cached.
namespace settings {

// Serializes every get and set of the process. Once a holder has failed, it stays poisoned:
// every later get answers nothing and every later set does nothing.
extern PoisonMutex<> LOCK;

// The map in "settings.json"; an empty map when the file is missing, unreadable or not one JSON object.
// Takes no lock: only get and set call it, under LOCK.
nlohmann::json load();

// A copy of the stored value, or nothing (also when the lock is poisoned).
std::optional<nlohmann::json> get(const std::string& key);

// Stores the value under the key, replacing any earlier one, and rewrites the whole file.
// Failures are dropped: the caller learns nothing.
void set(const std::string& key, const nlohmann::json& value);

}  // namespace settings
