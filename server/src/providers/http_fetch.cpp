/*
 * Runs one blocking libcurl transfer and collects its status and body.
 */
#include "providers/http_fetch.hpp"

#include <curl/curl.h>

namespace velmora::providers {

std::optional<Fetched> fetch(const std::string& url, const std::string& form) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    Fetched out;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // Keeps curl from using signals for its timeout, which matters when fetches run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    if (!form.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* user) {
        auto* body = static_cast<std::string*>(user);
        // Once the body passes 1,000,000 bytes the next chunk returns 0, which curl takes as a
        // write error, so the whole fetch yields nothing.
        if (body->size() > 1'000'000) return std::size_t{0};
        body->append(data, size * n);
        return size * n;
    });
    CURLcode rc = curl_easy_perform(curl);
    // Read before cleanup; after a transport failure the status is dropped with the rest of the
    // result.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    return out;
}

}  // namespace velmora::providers
