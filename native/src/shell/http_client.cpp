/*
 * Serves the page's fetch commands as a two-step protocol with numeric ids. "fetch" checks the
 * arguments and stores a Transfer under a new request rid. "fetch_send" starts a detached worker
 * that performs the request through transport and follows redirects. When the response head
 * arrives, announce gives the transfer a body rid and answers the send. Body bytes are buffered
 * and handed out by "fetch_read_body" as base64 chunks of at most 64 KiB. The tables and transfer
 * state live in Shared behind one mutex, held by the client and every worker through shared_ptr.
 */
#include "http_client.hpp"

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
#include "http_transport.hpp"
#include "os/files.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "permissions.hpp"

namespace http {

using nlohmann::json;
using transport::HeaderList;

namespace {

constexpr std::string_view cancelled_text = "请求已取消";
// Upper bound on one read's chunk before base64: 65536 bytes.
constexpr size_t max_chunk = 64 * 1024;
constexpr int max_redirects = 10;

// One request from fetch to the end of its body. Fields below `cancelled` are guarded by Shared::mutex.
struct Transfer {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
  std::atomic<bool> cancelled{false};

  // Key in Shared::requests; issued by "fetch" and never 0.
  uint32_t request_rid = 0;
  // Zero means the head has not been announced yet, which is how run tells a failed send from a
  // failed body.
  uint32_t body_rid = 0;  // set once the response head is announced
  // Set by the first fetch_send, so a second send of the same rid fails instead of starting
  // another worker.
  bool sent = false;
  // Held until the head is announced, the worker ends without one, or the request is cancelled.
  Reply send_reply;
  std::string buffered;  // body bytes not read yet
  bool complete = false;
  std::optional<std::string> error;
  // At most one reader waits at a time; a second fetch_read_body on the same rid is refused while
  // this is set.
  Reply pending_read;
};

// Accepts the HTTP token characters (tchar) only; an empty name or method is rejected.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// The length 3 keeps the NUL in the set; CR, LF or NUL inside a value would split or cut the
// header line.
bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Standard base64 with "=" padding; for example the two bytes "Ma" form the group 0x4D6100, read
// as 19, 22, 4, giving "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters per started group of three bytes: 5 bytes reserve 8.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? alphabet[group & 63] : '=';
  }
  return out;
}

std::optional<uint32_t> rid_of(const json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find("rid");
  if (found == args.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<int64_t>();
  // Only 1 through UINT32_MAX pass; 0 is never issued, and floats, strings and negative numbers
  // are rejected.
  if (value <= 0 || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// An empty chunk with done true is the end of the body.
json read_answer(std::string chunk, bool done) { return json{{"chunk", base64(chunk)}, {"done", done}}; }

}  // namespace

struct HttpClient::Shared {
  ScopeCheck allowed;
  std::shared_ptr<const transport::Trust> extra_trust;

  std::mutex mutex;
  std::condition_variable idle;
  bool closing = false;
  int workers = 0;
  // One counter serves both tables, so a request rid and a body rid never share a value; it starts
  // at 1 because 0 marks "no body rid".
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
  void announce(const std::shared_ptr<Transfer>& transfer, transport::Head head);
  void receive(Transfer& transfer, std::string_view bytes);

  // Either map may hold the transfer's last owner: nothing of it is read once an entry has gone.
  void forget(const Transfer& transfer) {
    // The ids are copied first because, after the first erase, `transfer` may already be
    // destroyed.
    const uint32_t request_rid = transfer.request_rid;
    const uint32_t body_rid = transfer.body_rid;
    requests.erase(request_rid);
    if (body_rid != 0) bodies.erase(body_rid);
  }

  // What the waiting reader gets now, if anything can be said yet.
  std::optional<Result<json>> next_read(Transfer& transfer) {
    // Buffered bytes are handed out before any error or end, so a reader gets everything received
    // before a failure; 150 KiB buffered reads as 64, 64 and 22 KiB, then the end.
    if (!transfer.buffered.empty()) {
      const size_t size = std::min(max_chunk, transfer.buffered.size());
      std::string chunk = transfer.buffered.substr(0, size);
      transfer.buffered.erase(0, size);
      return Result<json>(read_answer(std::move(chunk), false));
    }
    if (transfer.error) {
      // Forgetting the transfer may drop its last owner: its error is taken first.
      Result<json> failed = fail(*transfer.error);
      forget(transfer);
      return failed;
    }
    if (transfer.complete) {
      // Once forgotten, a further read of this rid is answered with "no such body".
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
    // Nothing is called unless both a reply and an answer were set.
    if (pending.reply && pending.answer) pending.reply(std::move(*pending.answer));
  }
};

void HttpClient::Shared::announce(const std::shared_ptr<Transfer>& transfer, transport::Head head) {
  json headers = json::array();
  for (auto& [name, value] : head.headers) headers.push_back(json::array({std::move(name), std::move(value)}));
  Pending pending;
  {
    std::lock_guard lock(mutex);
    // Only the first head is announced; a cancelled transfer, a closing client, or a head arriving
    // after one already was, changes nothing.
    if (transfer->cancelled || closing || transfer->body_rid != 0) return;
    transfer->body_rid = next_rid++;
    bodies[transfer->body_rid] = transfer;
    pending.reply = std::move(transfer->send_reply);
    transfer->send_reply = nullptr;
    pending.answer = Result<json>(json{{"status", head.status},
                                       {"statusText", std::move(head.status_text)},
                                       {"headers", std::move(headers)},
                                       {"url", std::move(head.url)},
                                       {"rid", transfer->body_rid}});
  }
  deliver(std::move(pending));
}

void HttpClient::Shared::receive(Transfer& transfer, std::string_view bytes) {
  Pending pending;
  {
    std::lock_guard lock(mutex);
    // Bytes are kept even with no reader waiting; the next fetch_read_body takes them.
    transfer.buffered.append(bytes);
    wake_reader(transfer, pending);
  }
  deliver(std::move(pending));
}

Status HttpClient::Shared::perform(const std::shared_ptr<Transfer>& transfer) {
  // A copy, so redirects can change url, method and body without touching the transfer's own
  // fields.
  transport::Request request{transfer->url, transfer->method, transfer->headers, transfer->body};
  // The cancel probe, the head and the body bytes reach the transfer through these callbacks while
  // transport::perform runs.
  const transport::Events events{
      [&transfer] { return transfer->cancelled.load(); },
      [this, &transfer](transport::Head head) { announce(transfer, std::move(head)); },
      [this, &transfer](std::string_view bytes) { receive(*transfer, bytes); },
  };
  for (int hop_number = 0;; ++hop_number) {
    // The last argument is true for hop numbers 0 through 9 and false from the tenth redirect on.
    Result<transport::Hop> hop = transport::perform(request, extra_trust.get(), events, hop_number < max_redirects);
    if (transfer->cancelled) return fail(std::string(cancelled_text));
    if (!hop) return fail(hop.error());
    if (!hop.value().redirect) return {};
    const std::string& next = hop.value().location;
    // Each redirect target is checked against the same scope as the original URL.
    if (!allowed("plugin:http|fetch", next)) return fail("重定向目标不在允许的范围内：" + next);
    request.url = next;
    const long status = hop.value().status;
    // A 303 always drops the body and turns the method into GET (HEAD stays HEAD); a 301 or 302
    // does so only for POST, so a PUT redirected by 302 keeps its method and body.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.reset();
    }
  }
}

void HttpClient::Shared::run(std::shared_ptr<Transfer> transfer) {
  // Runs without the lock held, for the whole transfer including all redirects.
  const Status outcome = perform(transfer);
  Pending pending;
  {
    std::lock_guard lock(mutex);
    if (transfer->body_rid == 0) {
      // Never announced: the send itself fails (a cancelled or failed request, or one that ended with no head).
      pending.reply = std::move(transfer->send_reply);
      transfer->send_reply = nullptr;
      // A perform that succeeded without ever announcing a head still fails the send, with a
      // message of its own.
      pending.answer.emplace(fail(outcome.ok() ? std::string("HTTP 请求没有得到应答") : outcome.error()));
      forget(*transfer);
    } else {
      if (outcome.ok()) {
        transfer->complete = true;
      } else {
        transfer->error = outcome.error();
      }
      // The body was announced: its outcome becomes complete or error, and a waiting reader is
      // answered now.
      wake_reader(*transfer, pending);
    }
    // Once the client is closing, the reply is dropped instead of called.
    if (closing) pending = Pending{};
  }
  deliver(std::move(pending));
  std::lock_guard lock(mutex);
  // The count drops only after the reply has been delivered, so the destructor also waits for that
  // call to return.
  --workers;
  idle.notify_all();
}

std::optional<std::filesystem::path> dev_ca_file() {
  // Only a "dev" build takes an extra CA file; an empty VELMORA_DEV_CA counts as none.
  if (std::string_view(build_info::environment) != "dev") return std::nullopt;
  std::optional<std::filesystem::path> path = os::env_path("VELMORA_DEV_CA");
  if (path && path->empty()) return std::nullopt;
  return path;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  auto shared = std::make_shared<Shared>();
  // Without a caller-supplied check, URLs are judged by permissions::url_allowed.
  shared->allowed = options.allowed ? std::move(options.allowed) : ScopeCheck(permissions::url_allowed);
  if (options.extra_ca_file) {
    const auto read = os::read_file(*options.extra_ca_file);
    const std::string shown = os::display_path(*options.extra_ca_file);
    if (const int* error = std::get_if<int>(&read)) return fail("无法读取 CA 证书 " + shown + "：" + os::error_text(*error));
    Result<std::shared_ptr<const transport::Trust>> trust = transport::load_trust(std::get<std::string>(read));
    // A readable file with no certificate in it fails the creation instead of being ignored.
    if (!trust) return fail("CA 证书文件 " + shown + " 中没有证书");
    shared->extra_trust = std::move(trust.value());
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared)));
}

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpClient::~HttpClient() {
  std::unique_lock lock(shared_->mutex);
  // Setting closing under the lock makes every worker drop its reply rather than call it.
  shared_->closing = true;
  for (auto& [rid, transfer] : shared_->requests) transfer->cancelled = true;
  for (auto& [rid, transfer] : shared_->bodies) transfer->cancelled = true;
  // Waits until each detached worker has finished; those workers still hold Shared, so it outlives
  // the client.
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
    // A missing or null method means GET.
    if (args.contains("method") && !args["method"].is_null()) {
      if (!args["method"].is_string() || !is_token(args["method"].get<std::string>())) {
        return reply(fail("fetch 的 method 无效"));
      }
      transfer->method = args["method"].get<std::string>();
      // ASCII lower case is raised, so "post" becomes "POST".
      for (char& c : transfer->method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (args.contains("headers") && !args["headers"].is_null()) {
      if (!args["headers"].is_array()) return reply(fail("fetch 的 headers 必须是 [名称, 值] 的列表"));
      for (const json& pair : args["headers"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
            !is_token(pair[0].get<std::string>()) || !is_header_value(pair[1].get<std::string>())) {
          // The replace handler keeps invalid UTF-8 in the offending pair from making dump throw.
          return reply(fail("fetch 的请求头无效：" + pair.dump(-1, ' ', false, json::error_handler_t::replace)));
        }
        transfer->headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    if (args.contains("body") && !args["body"].is_null()) {
      if (!args["body"].is_string()) return reply(fail("fetch 的 body 必须是文本或 null"));
      // Checked after upper-casing, so "get" with a body is refused too.
      if (transfer->method == "GET" || transfer->method == "HEAD") {
        return reply(fail(transfer->method + " 请求不能带请求体"));
      }
      transfer->body = args["body"].get<std::string>();
    }
    // The scope is checked before a rid is issued, so a refused URL leaves no entry behind.
    if (!shared.allowed("plugin:http|fetch", transfer->url)) {
      return reply(fail("URL 不在允许的范围内：" + transfer->url));
    }
    uint32_t rid = 0;
    {
      std::lock_guard lock(shared.mutex);
      rid = transfer->request_rid = shared.next_rid++;
      shared.requests[rid] = std::move(transfer);
    }
    // Only the rid is answered; nothing is sent until fetch_send.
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
      // The worker keeps its own reference to Shared, so it can finish after the client is gone.
      std::thread([shared = shared_, transfer]() mutable { shared->run(std::move(transfer)); }).detach();
    }
    // No answer is given here; send_reply is answered later by announce, by run, or by a cancel.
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
      // With nothing to say yet, the reply is parked and answered later from receive or run
      // through wake_reader.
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
      // fetch_cancel looks the rid up among requests, fetch_cancel_body among bodies.
      auto& table = command == "fetch_cancel" ? shared.requests : shared.bodies;
      const auto found = table.find(*rid);
      if (found != table.end()) {
        std::shared_ptr<Transfer> transfer = found->second;
        transfer->cancelled = true;
        // Nothing reads it again: a running worker stops as soon as its transport notices, finds it gone and
        // answers nothing more; a send still waiting for the head and a waiting read are answered here, at once.
        shared.forget(*transfer);
        // A send_reply still present means the head has not been announced, so any pending read
        // cannot exist yet.
        if (transfer->send_reply) {
          pending.reply = std::move(transfer->send_reply);
          transfer->send_reply = nullptr;
          pending.answer.emplace(fail(std::string(cancelled_text)));
        } else if (transfer->pending_read) {
          pending.reply = std::move(transfer->pending_read);
          transfer->pending_read = nullptr;
          pending.answer.emplace(fail(std::string(cancelled_text)));
        }
      }
    }
    shared.deliver(std::move(pending));
    // The cancel itself is always answered with null, even for a rid that was not found.
    return reply(json(nullptr));
  }

  reply(fail("未知的 HTTP 命令：" + std::string(command)));
}

}  // namespace http
