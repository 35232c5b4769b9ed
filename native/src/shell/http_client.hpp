#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "result.hpp"

// The HTTP client that the shell lends to the page, on the system's HTTP stack (http_transport.hpp). Commands (arguments and answers are JSON):
//   fetch             {url, method, headers: [[name, value], ...], body?: string|null} -> {rid}
//                     refused before any connection when the URL is outside the scope
//   fetch_send        {rid} -> {status, statusText, headers: [[name, value], ...], url, rid}
//                     answered once the final response's head has arrived; `url` is the URL after redirects,
//                     `rid` names the body; the request keeps its own rid until the body is finished
//   fetch_read_body   {rid: body rid} -> {chunk: base64 of the next bytes, done}
//                     waits for data; `done` is true only once everything is read, and then `chunk` is empty
//   fetch_cancel      {rid: request rid} -> null; aborts the request and its body wherever they are
//   fetch_cancel_body {rid: body rid} -> null; drops the body and aborts its transfer
// Cancelling something that is already finished or gone answers null too.
// Transfers run on worker threads; answers arrive through the reply callback, either at once on the calling
// thread or later on a worker thread, so the host hands them to its UI thread.
// Redirects are followed (at most 10), each target checked against the scope first. The proxy is the system's:
// on Linux the environment (http_proxy, https_proxy, no_proxy), on Windows the user's proxy settings.
// TLS peers are always verified against the system's trusted certificates, plus an extra CA file when one is set.
namespace http {

using Reply = std::function<void(Result<nlohmann::json>)>;

// Whether the HTTP command ("plugin:http|fetch", ...) may request the URL.
using ScopeCheck = std::function<bool(std::string_view command_key, std::string_view url)>;

struct HttpClientOptions {
  ScopeCheck allowed;                                // the build's URL scope when empty
  std::optional<std::filesystem::path> extra_ca_file;  // PEM certificates trusted besides the system's
};

// The CA of the local development back-end, named by VELMORA_DEV_CA; only development builds read it.
std::optional<std::filesystem::path> dev_ca_file();

class HttpClient {
 public:
  // Fails when the extra CA file cannot be read or holds no certificate.
  static Result<std::unique_ptr<HttpClient>> create(HttpClientOptions options);
  // Aborts every transfer and waits for the workers; replies still owed are not made.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `command` is the command's name without its service ("fetch", "fetch_send", ...).
  void call(std::string_view command, const nlohmann::json& args, Reply reply);

  struct Shared;

 private:
  explicit HttpClient(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace http
