/*
 * Builds a libcurl easy handle from a Call, runs it to completion, and gathers the status,
 * Content-Type and body into an Answer; the handle and header list are freed before a failed
 * transfer is thrown as a runtime_error.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

namespace velmora::test {

Answer request(const std::string& url, const Call& call) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    Answer answer;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json");
    if (!call.bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + call.bearer).c_str());
    // Content-Type goes out only with a body, and has_body, not an empty string, decides whether a
    // body is sent.
    if (call.has_body) headers = curl_slist_append(headers, ("Content-Type: " + call.content_type).c_str());
    for (const auto& [name, value] : call.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, call.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (call.has_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    if (!call.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // The unary plus turns the captureless lambda into a plain function pointer, as the variadic C
    // setter needs; returning less than size * n would make libcurl stop the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* user) {
        static_cast<std::string*>(user)->append(data, size * n);
        return size * n;
    });
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    // The string belongs to the handle, so it is copied before cleanup.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) answer.content_type = type;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
    return answer;
}

}  // namespace velmora::test
