/*
 * Carries out one hop with libcurl. perform sets up an easy handle whose header, body and progress
 * callbacks share one HopContext, so the header callback can mark a followed redirect and the body
 * callback then drops its bytes. Extra CAs from load_trust join each TLS context through another
 * callback. libcurl never follows a redirect itself here.
 */
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

#include "http_transport.hpp"

namespace http::transport {

struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// on_ssl_context reads these certificates for every TLS connection, so a Trust must outlive each
// perform that is given it.
struct Trust {
  std::vector<std::unique_ptr<X509, CertificateFree>> certificates;
};

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The response of one hop, as the header callback sees it.
struct Response {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::optional<std::string> location;
};

// Lives on perform's stack for the whole transfer and holds references to perform's arguments;
// every callback gets its address.
struct HopContext {
  const Events& events;
  const std::string& url;
  Response response;
  bool follow = false;  // this hop's body is a redirect's and is dropped
  bool may_follow = true;
};

// Called once per header line, including status lines and the blank line that ends a head. Any
// return other than size * count aborts the transfer, so every path returns it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<HopContext*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response& response = hop.response;
  if (line.substr(0, 5) == "HTTP/") {
    response = Response{};  // a new response head: after an interim 1xx, or the next hop
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". "HTTP/2 200" has no second space, so
      // the status text stays empty.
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
  const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                        response.status == 307 || response.status == 308;
  // A redirect without Location, or any redirect when may_follow is false, falls through and is
  // delivered as the head.
  hop.follow = redirect && response.location && hop.may_follow;
  if (hop.follow) return size * count;
  hop.events.head(Head{response.status, response.status_text, response.headers, hop.url});
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<HopContext*>(user);
  // Returning 0 makes libcurl stop with a write error, which perform then reports as a cancel.
  if (hop.events.cancelled()) return 0;
  if (!hop.follow) hop.events.body(std::string_view(data, size * count));
  return size * count;
}

// Also runs while no data arrives, so a cancel ends a hop that is waiting on the network.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HopContext*>(user)->events.cancelled() ? 1 : 0;
}

// The extra CAs join the certificates the context already trusts, so either set can anchor the
// peer's chain.
CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
  const auto& trust = *static_cast<const Trust*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (const auto& certificate : trust.certificates) {
    // A certificate that the store already holds (a re-used context) is fine.
    X509_STORE_add_cert(store, certificate.get());
  }
  return CURLE_OK;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<std::shared_ptr<const Trust>> load_trust(std::string_view pem) {
  auto trust = std::make_shared<Trust>();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // Stops at the end of the text or at the first block that does not parse; earlier certificates
  // are kept.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    trust->certificates.emplace_back(certificate);
  }
  if (trust->certificates.empty()) return fail("没有证书");
  return std::shared_ptr<const Trust>(std::move(trust));
}

Result<Hop> perform(const Request& request, const Trust* extra, const Events& events, bool may_follow) {
  static std::once_flag curl_ready;
  // Runs once, on whichever worker first performs a hop; concurrent first calls wait for it.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("无法创建 HTTP 请求");
  CURL* handle = easy.get();
  char error_buffer[CURL_ERROR_SIZE];
  error_buffer[0] = '\0';
  HopContext hop{events, request.url, {}, false, may_follow};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty string accepts and decodes every encoding libcurl supports, which is why
  // promised_length ignores coded bodies.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);
  if (extra != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, extra);
  }

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // A POST without a body sends an empty one. The size is set first so COPYPOSTFIELDS copies
  // exactly that many bytes, zero bytes included.
  if (request.body || method == "POST") {
    const std::string& bytes = request.body ? *request.body : std::string();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
  }

  // libcurl's own defaults that a page's request does not carry: a form content type for a body, and
  // "Expect: 100-continue" for a large one.
  std::unique_ptr<curl_slist, SlistFree> list;
  bool has_content_type = false;
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "content-type") has_content_type = true;
    // Written as "Name:" the header would be removed, so an empty value uses the "Name;" form.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // The default is removed only when the page gave no Content-Type, so a page's own value is kept.
  if (!has_content_type) add("Content-Type:");
  add("Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(handle);
  // Checked before the code, because an abort from a callback also shows up as an error code.
  if (events.cancelled()) return fail("请求已取消");
  if (code != CURLE_OK) {
    return fail("HTTP 请求失败：" + std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)));
  }
  if (!hop.follow) return Hop{};
  char* next = nullptr;
  // Already absolute. It belongs to the handle, so it is copied into the Hop before the handle is
  // cleaned up.
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
  if (next == nullptr) return fail("HTTP 重定向地址无效");
  return Hop{true, hop.response.status, next};
}

}  // namespace http::transport
