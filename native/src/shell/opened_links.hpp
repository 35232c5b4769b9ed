#pragma once
#include <optional>
#include <string>
#include <vector>

// The links among a start's arguments ("velmora:..." for each registered scheme), as the deep-link service's
// opened-URL payload (a JSON array of texts); nothing when there are none.
std::optional<std::string> opened_links_payload(const std::vector<std::string>& args);
