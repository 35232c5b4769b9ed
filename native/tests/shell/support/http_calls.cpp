/*
 * Helpers that drive the HTTP client's callback-based calls synchronously in tests. call_later
 * turns the reply callback into a future, and call waits on that future for at most ten seconds,
 * so a lost reply becomes a failure instead of a hang. fetch and read_all build on call to run the
 * fetch command and to read a body chunk by chunk, decoding each base64 chunk with unbase64.
 * client_for builds a client whose scope check admits only URLs that start with a given prefix.
 */
#include "shell/support/http_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace http_calls {

using nlohmann::json;
using namespace std::chrono_literals;

Result<json> call(http::HttpClient& client, std::string_view command, const json& args) {
  std::future<Result<json>> future = call_later(client, command, args);
  // On timeout the future is abandoned; the promise is shared with the callback, so a late reply
  // still has somewhere to go.
  if (future.wait_for(10s) != std::future_status::ready) return fail("no reply within 10 s");
  return future.get();
}

Result<json> fetch(http::HttpClient& client, const json& args) {
  Result<json> answer = call(client, "fetch", args);
  if (!answer) return answer;
  // The reply must have exactly one key, rid, holding an unsigned number; a mismatch is reported,
  // but the value is still returned, or null if rid is missing.
  EXPECT_TRUE(answer.value().is_object() && answer.value().size() == 1 && answer.value().contains("rid") &&
              answer.value()["rid"].is_number_unsigned())
      << answer.value();
  return answer.value().value("rid", json(nullptr));
}

std::future<Result<json>> call_later(http::HttpClient& client, std::string_view command, const json& args) {
  // Held by shared_ptr because the callback may run after this function has returned.
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto future = promise->get_future();
  client.call(command, args, [promise](Result<json> answer) { promise->set_value(std::move(answer)); });
  return future;
}

std::string unbase64(const std::string& text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  // Collects 6 bits per alphabet character and emits a byte each time 8 are held, skipping '=' and
  // any other stray character. For 'TQ==', T=19 and Q=16 give 12 bits and one byte 0x4D ('M'), and
  // the 4 leftover bits are dropped.
  for (char c : text) {
    const size_t value = alphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return out;
}

// Asks for the next chunk until done is true; the final reply must carry no data, and every
// earlier reply must carry some. Any failed call ends the read with that error.
Result<std::string> read_all(http::HttpClient& client, uint32_t rid, int* chunks) {
  std::string body;
  for (;;) {
    Result<json> answer = call(client, "fetch_read_body", {{"rid", rid}});
    if (!answer) return fail(answer.error());
    const std::string chunk = unbase64(answer.value()["chunk"].get<std::string>());
    if (answer.value()["done"].get<bool>()) {
      EXPECT_TRUE(chunk.empty());
      return body;
    }
    EXPECT_FALSE(chunk.empty());
    if (chunks) ++*chunks;
    body += chunk;
  }
}

std::unique_ptr<http::HttpClient> client_for(const std::string& allowed_prefix,
                                             std::optional<std::filesystem::path> extra_ca) {
  auto created = http::HttpClient::create(http::HttpClientOptions{
      [allowed_prefix](std::string_view, std::string_view url) { return url.substr(0, allowed_prefix.size()) == allowed_prefix; },
      std::move(extra_ca)});
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
  // On failure the test is marked failed and a null pointer is returned.
  return created.ok() ? std::move(created.value()) : nullptr;
}

}  // namespace http_calls
