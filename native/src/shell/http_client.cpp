#include "http_client.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_info.hpp"
#include "os/files.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "permissions.hpp"

namespace http {

using nlohmann::json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

namespace {

constexpr std::string_view cancelled_text = "请求已取消";
constexpr size_t max_chunk = 64 * 1024;
constexpr int max_redirects = 10;

struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;

// One request from fetch to the end of its body. Fields below `cancelled` are guarded by Shared::mutex.
struct Transfer {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
  std::atomic<bool> cancelled{false};

  uint32_t request_rid = 0;
  uint32_t body_rid = 0;  // set once the response head is announced
  bool sent = false;
  Reply send_reply;
  std::string buffered;  // body bytes not read yet
  bool complete = false;
  std::optional<std::string> error;
  Reply pending_read;
};

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::optional<uint32_t> rid_of(const json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find("rid");
  if (found == args.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<int64_t>();
  if (value <= 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

json read_answer(std::string chunk, bool done) { return json{{"chunk", base64(chunk)}, {"done", done}}; }

// The response of one hop, as the header callback sees it.
struct Response {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::optional<std::string> location;
  bool head_done = false;
};

}  // namespace

struct HttpClient::Shared {
  ScopeCheck allowed;
  std::vector<Certificate> extra_certificates;

  std::mutex mutex;
  std::condition_variable idle;
  bool closing = false;
  int workers = 0;
  uint32_t next_rid = 1;
  std::map<uint32_t, std::shared_ptr<Transfer>> requests;
  std::map<uint32_t, std::shared_ptr<Transfer>> bodies;

  // Replies are made outside the lock, and not at all once the client is closing.
  struct Pending {
    Reply reply;
    std::optional<Result<json>> answer;
  };

  void run(std::shared_ptr<Transfer> transfer);
  Status perform(const std::shared_ptr<Transfer>& transfer);

  void forget(const Transfer& transfer) {
    requests.erase(transfer.request_rid);
    if (transfer.body_rid != 0) bodies.erase(transfer.body_rid);
  }

  // What the waiting reader gets now, if anything can be said yet.
  std::optional<Result<json>> next_read(Transfer& transfer) {
    if (!transfer.buffered.empty()) {
      const size_t size = std::min(max_chunk, transfer.buffered.size());
      std::string chunk = transfer.buffered.substr(0, size);
      transfer.buffered.erase(0, size);
      return Result<json>(read_answer(std::move(chunk), false));
    }
    if (transfer.error) {
      forget(transfer);
      return Result<json>(fail(*transfer.error));
    }
    if (transfer.complete) {
      forget(transfer);
      return Result<json>(read_answer("", true));
    }
    return std::nullopt;
  }

  // Called with the lock held; answers a waiting reader when there is something to say.
  void wake_reader(Transfer& transfer, Pending& pending) {
    if (!transfer.pending_read) return;
    if (auto answer = next_read(transfer)) {
      pending.reply = std::move(transfer.pending_read);
      transfer.pending_read = nullptr;
      pending.answer = std::move(answer);
    }
  }

  void deliver(Pending pending) {
    if (pending.reply && pending.answer) pending.reply(std::move(*pending.answer));
  }
};

namespace {

struct HopContext {
  HttpClient::Shared* shared;
  std::shared_ptr<Transfer> transfer;
  Response response;
  bool follow = false;  // this hop's body is a redirect's and is dropped
  bool may_follow = true;
  CURL* easy;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<HopContext*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response& response = hop.response;
  if (line.substr(0, 5) == "HTTP/") {
    response = Response{};  // a new response head: after an interim 1xx, or the next hop
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      response.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
      const size_t reason = line.find(' ', space + 1);
      if (reason != std::string_view::npos) response.status_text = std::string(line.substr(reason + 1));
    }
    return size * count;
  }
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == "location") response.location = std::string(value);
    response.headers.emplace_back(std::move(name), std::string(value));
    return size * count;
  }
  // The blank line that ends a head.
  if (response.status >= 100 && response.status < 200) return size * count;
  response.head_done = true;
  const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                        response.status == 307 || response.status == 308;
  hop.follow = redirect && response.location && hop.may_follow;
  if (hop.follow) return size * count;

  HttpClient::Shared& shared = *hop.shared;
  Transfer& transfer = *hop.transfer;
  char* effective = nullptr;
  curl_easy_getinfo(hop.easy, CURLINFO_EFFECTIVE_URL, &effective);
  json headers = json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(json::array({name, value}));
  HttpClient::Shared::Pending pending;
  {
    std::lock_guard lock(shared.mutex);
    if (transfer.cancelled || shared.closing || transfer.body_rid != 0) return size * count;
    transfer.body_rid = shared.next_rid++;
    shared.bodies[transfer.body_rid] = hop.transfer;
    pending.reply = std::move(transfer.send_reply);
    transfer.send_reply = nullptr;
    pending.answer = Result<json>(json{{"status", response.status},
                                       {"statusText", response.status_text},
                                       {"headers", std::move(headers)},
                                       {"url", effective != nullptr ? effective : transfer.url},
                                       {"rid", transfer.body_rid}});
  }
  shared.deliver(std::move(pending));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<HopContext*>(user);
  if (hop.transfer->cancelled) return 0;
  if (hop.follow) return size * count;
  HttpClient::Shared& shared = *hop.shared;
  HttpClient::Shared::Pending pending;
  {
    std::lock_guard lock(shared.mutex);
    hop.transfer->buffered.append(data, size * count);
    shared.wake_reader(*hop.transfer, pending);
  }
  shared.deliver(std::move(pending));
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HopContext*>(user)->transfer->cancelled ? 1 : 0;
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
  const auto& certificates = *static_cast<const std::vector<Certificate>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (const Certificate& certificate : certificates) {
    // A certificate that the store already holds (a re-used context) is fine.
    X509_STORE_add_cert(store, certificate.get());
  }
  return CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Status HttpClient::Shared::perform(const std::shared_ptr<Transfer>& transfer) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("无法创建 HTTP 请求");
  std::string url = transfer->url;
  std::string method = transfer->method;
  std::optional<std::string> body = transfer->body;
  char error_buffer[CURL_ERROR_SIZE];

  for (int hop_number = 0;; ++hop_number) {
    HopContext hop{this, transfer, {}, false, hop_number < max_redirects, easy.get()};
    curl_easy_reset(easy.get());
    CURL* handle = easy.get();
    error_buffer[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);
    if (!extra_certificates.empty()) {
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &extra_certificates);
    }

    if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body || method == "POST") {
      const std::string& bytes = body ? *body : std::string();
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
    }

    // libcurl's own defaults that a page's request does not carry: a form content type for a body, and
    // "Expect: 100-continue" for a large one.
    std::unique_ptr<curl_slist, SlistFree> list;
    bool has_content_type = false;
    auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const auto& [name, value] : transfer->headers) {
      if (lower(name) == "content-type") has_content_type = true;
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_content_type) add("Content-Type:");
    add("Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

    const CURLcode code = curl_easy_perform(handle);
    if (transfer->cancelled) return fail(std::string(cancelled_text));
    if (code != CURLE_OK) {
      return fail("HTTP 请求失败：" + std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)));
    }
    if (!hop.follow) return {};

    char* next = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) return fail("HTTP 重定向地址无效");
    if (!allowed("plugin:http|fetch", next)) return fail("重定向目标不在允许的范围内：" + std::string(next));
    url = next;
    const long status = hop.response.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
    }
  }
}

void HttpClient::Shared::run(std::shared_ptr<Transfer> transfer) {
  const Status outcome = perform(transfer);
  Pending pending;
  {
    std::lock_guard lock(mutex);
    if (transfer->body_rid == 0) {
      // Never announced: the send itself fails (a cancelled or failed request, or one that ended with no head).
      pending.reply = std::move(transfer->send_reply);
      transfer->send_reply = nullptr;
      pending.answer.emplace(fail(outcome.ok() ? std::string("HTTP 请求没有得到应答") : outcome.error()));
      forget(*transfer);
    } else {
      if (outcome.ok()) {
        transfer->complete = true;
      } else {
        transfer->error = outcome.error();
      }
      wake_reader(*transfer, pending);
    }
    if (closing) pending = Pending{};
  }
  deliver(std::move(pending));
  std::lock_guard lock(mutex);
  --workers;
  idle.notify_all();
}

std::optional<std::filesystem::path> dev_ca_file() {
  if (std::string_view(build_info::environment) != "dev") return std::nullopt;
  std::optional<std::filesystem::path> path = os::env_path("VELMORA_DEV_CA");
  if (path && path->empty()) return std::nullopt;
  return path;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto shared = std::make_shared<Shared>();
  shared->allowed = options.allowed ? std::move(options.allowed) : ScopeCheck(permissions::url_allowed);
  if (options.extra_ca_file) {
    const auto read = os::read_file(*options.extra_ca_file);
    const std::string shown = os::display_path(*options.extra_ca_file);
    if (const int* error = std::get_if<int>(&read)) return fail("无法读取 CA 证书 " + shown + "：" + os::error_text(*error));
    const std::string& pem = std::get<std::string>(read);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      shared->extra_certificates.emplace_back(certificate);
    }
    if (shared->extra_certificates.empty()) return fail("CA 证书文件 " + shown + " 中没有证书");
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared)));
}

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpClient::~HttpClient() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (auto& [rid, transfer] : shared_->requests) transfer->cancelled = true;
  for (auto& [rid, transfer] : shared_->bodies) transfer->cancelled = true;
  shared_->idle.wait(lock, [&] { return shared_->workers == 0; });
}

void HttpClient::call(std::string_view command, const json& args, Reply reply) {
  Shared& shared = *shared_;
  if (command == "fetch") {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      return reply(fail("fetch 缺少 url"));
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->url = args["url"].get<std::string>();
    transfer->method = "GET";
    if (args.contains("method") && !args["method"].is_null()) {
      if (!args["method"].is_string() || !is_token(args["method"].get<std::string>())) {
        return reply(fail("fetch 的 method 无效"));
      }
      transfer->method = args["method"].get<std::string>();
      for (char& c : transfer->method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (args.contains("headers") && !args["headers"].is_null()) {
      if (!args["headers"].is_array()) return reply(fail("fetch 的 headers 必须是 [名称, 值] 的列表"));
      for (const json& pair : args["headers"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
            !is_token(pair[0].get<std::string>()) || !is_header_value(pair[1].get<std::string>())) {
          return reply(fail("fetch 的请求头无效：" + pair.dump(-1, ' ', false, json::error_handler_t::replace)));
        }
        transfer->headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    if (args.contains("body") && !args["body"].is_null()) {
      if (!args["body"].is_string()) return reply(fail("fetch 的 body 必须是文本或 null"));
      if (transfer->method == "GET" || transfer->method == "HEAD") {
        return reply(fail(transfer->method + " 请求不能带请求体"));
      }
      transfer->body = args["body"].get<std::string>();
    }
    if (!shared.allowed("plugin:http|fetch", transfer->url)) {
      return reply(fail("URL 不在允许的范围内：" + transfer->url));
    }
    uint32_t rid = 0;
    {
      std::lock_guard lock(shared.mutex);
      rid = transfer->request_rid = shared.next_rid++;
      shared.requests[rid] = std::move(transfer);
    }
    return reply(json{{"rid", rid}});
  }

  if (command == "fetch_send") {
    const auto rid = rid_of(args);
    if (!rid) return reply(fail("fetch_send 缺少 rid"));
    {
      std::lock_guard lock(shared.mutex);
      const auto found = shared.requests.find(*rid);
      if (found == shared.requests.end()) return reply(fail("没有这个请求：" + std::to_string(*rid)));
      std::shared_ptr<Transfer> transfer = found->second;
      if (transfer->sent) return reply(fail("请求已经发送过：" + std::to_string(*rid)));
      transfer->sent = true;
      transfer->send_reply = std::move(reply);
      ++shared.workers;
      std::thread([shared = shared_, transfer]() mutable { shared->run(std::move(transfer)); }).detach();
    }
    return;
  }

  if (command == "fetch_read_body") {
    const auto rid = rid_of(args);
    if (!rid) return reply(fail("fetch_read_body 缺少 rid"));
    std::optional<Result<json>> answer;
    {
      std::lock_guard lock(shared.mutex);
      const auto found = shared.bodies.find(*rid);
      if (found == shared.bodies.end()) return reply(fail("没有这个响应体：" + std::to_string(*rid)));
      Transfer& transfer = *found->second;
      if (transfer.pending_read) return reply(fail("这个响应体正在读取中：" + std::to_string(*rid)));
      answer = shared.next_read(transfer);
      if (!answer) transfer.pending_read = std::move(reply);
    }
    if (answer) reply(std::move(*answer));
    return;
  }

  if (command == "fetch_cancel" || command == "fetch_cancel_body") {
    const auto rid = rid_of(args);
    if (!rid) return reply(fail(std::string(command) + " 缺少 rid"));
    Shared::Pending pending;
    {
      std::lock_guard lock(shared.mutex);
      auto& table = command == "fetch_cancel" ? shared.requests : shared.bodies;
      const auto found = table.find(*rid);
      if (found != table.end()) {
        std::shared_ptr<Transfer> transfer = found->second;
        transfer->cancelled = true;
        // Nothing reads it again: a running worker stops at its next callback and finds it gone, and a send
        // still waiting for the head is answered by that worker.
        shared.forget(*transfer);
        if (transfer->pending_read) {
          pending.reply = std::move(transfer->pending_read);
          transfer->pending_read = nullptr;
          pending.answer.emplace(fail(std::string(cancelled_text)));
        }
      }
    }
    shared.deliver(std::move(pending));
    return reply(json(nullptr));
  }

  reply(fail("未知的 HTTP 命令：" + std::string(command)));
}

}  // namespace http
