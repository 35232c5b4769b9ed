#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// What the full device description reads from the system, each time it is built.
struct SystemFacts {
  std::uint64_t total_memory_bytes = 0;
  std::optional<std::string> os_version;
  std::optional<std::string> ui_language;
  std::optional<std::string> time_zone;
};

// A fresh snapshot through the operating-system layer.
SystemFacts query_system_facts();

// The two keys that a heartbeat sends: clientUuid and platform.
nlohmann::json heartbeat_payload(const std::string& client_uuid);

// The full description: the heartbeat keys plus appVersion, locale, memoryMb (left out when 0), model,
// osVersion and timezone, texts cut by Unicode scalar values, defaults where the system gave nothing.
nlohmann::json full_payload(const std::string& client_uuid, const SystemFacts& facts);
