#pragma once
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http_client.hpp"
#include "result.hpp"

// Calls of the page's HTTP client as the page makes them, with a bound on every wait so that a lost reply fails
// the test instead of hanging it.
namespace http_calls {

Result<nlohmann::json> call(http::HttpClient& client, std::string_view command, const nlohmann::json& args);

// fetch answers {"rid": number} and nothing else; this gives the number, or the refusal.
Result<nlohmann::json> fetch(http::HttpClient& client, const nlohmann::json& args);

std::future<Result<nlohmann::json>> call_later(http::HttpClient& client, std::string_view command,
                                               const nlohmann::json& args);

std::string unbase64(const std::string& text);

// Reads a body to its end; the number of reads that carried data goes to `chunks`.
Result<std::string> read_all(http::HttpClient& client, uint32_t rid, int* chunks = nullptr);

// A client whose scope admits exactly the URLs that start with the prefix.
std::unique_ptr<http::HttpClient> client_for(const std::string& allowed_prefix,
                                             std::optional<std::filesystem::path> extra_ca = std::nullopt);

}  // namespace http_calls
