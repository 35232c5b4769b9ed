/*
 * A Call describes what request() sends, and the Answer it returns holds what came back.
 */
#pragma once
// A small blocking HTTP client for the tests (libcurl).
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::test {

struct Answer {
    long status = 0;
    std::string body;
    std::string content_type;
    // Parses without throwing: a body that is not JSON gives a discarded value, and code() then
    // yields an empty string.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string code() const {
        auto j = json();
        return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
    }
};

struct Call {
    std::string method = "GET";
    std::string body;
    bool has_body = false;
    std::string bearer;
    std::string content_type = "application/json; charset=utf-8";
    std::map<std::string, std::string> headers;
    std::string ca_file;  // HTTPS: trust this certificate
    long timeout_seconds = 30;
};

Answer request(const std::string& url, const Call& call);

}  // namespace velmora::test
