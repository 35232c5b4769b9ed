/*
 * Carries out one hop with WinHTTP. perform parses the URL, then opens session, connection and
 * request handles and sends the request. It either returns a redirect with its Location resolved
 * by hand, or hands the head and body to the events. A watcher thread polls for a cancel and
 * closes the request handle, which ends any WinHTTP call waiting on it. With extra CAs, WinHTTP's
 * own unknown-root check is waived and a status callback runs trusted_by before sending; the read
 * loop counts bytes against promised_length.
 */
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http_transport.hpp"
#include "os/error.hpp"
#include "os/windows/wide_text.hpp"

namespace http::transport {

using os::windows::to_utf8;
using os::windows::to_wide;

struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};

struct Trust {
  HCERTSTORE store = nullptr;  // the extra CAs
  std::vector<std::unique_ptr<const CERT_CONTEXT, CertificateFree>> certificates;
  ~Trust() {
    // The certificate contexts are released before the memory store they were added to is closed.
    certificates.clear();
    if (store != nullptr) CertCloseStore(store, 0);
  }
};

namespace {

// Shared between perform's thread, the watcher thread and the status callback. The exchange lets
// only one of them close the handle; later get calls return null.
struct InternetHandle {
  std::atomic<HINTERNET> value{nullptr};
  explicit InternetHandle(HINTERNET handle) : value(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { close(); }
  // Closing a handle also ends a call that waits on it, from any thread.
  void close() {
    if (HINTERNET handle = value.exchange(nullptr)) WinHttpCloseHandle(handle);
  }
  HINTERNET get() const { return value.load(); }
};

// Reads the thread's last error, so it must be called right after the WinHTTP call that failed.
// The two TLS error codes get their own wording.
std::string failure(const char* what) {
  const int code = os::last_error();
  if (code == ERROR_WINHTTP_SECURE_FAILURE) return std::string("HTTP 请求失败：") + what + "：无法验证服务器的证书";
  if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) return std::string("HTTP 请求失败：") + what + "：无法建立安全连接";
  return std::string("HTTP 请求失败：") + what + "：" + os::error_text(code);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::wstring query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  // This first call passes no buffer, only to learn the size in bytes. Any failure gives an empty
  // string.
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // On success the size excludes the terminating null, so the resize drops it.
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The raw head's header lines, names in lower case, values trimmed.
HeaderList parse_headers(const std::string& raw) {
  HeaderList headers;
  // Example: "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" yields one pair,
  // ("content-type", "text/html"). The empty lines at the end are skipped, and start becomes npos
  // after the last line.
  size_t start = raw.find("\r\n");  // past the status line
  while (start != std::string::npos) {
    start += 2;
    const size_t end = raw.find("\r\n", start);
    std::string_view line(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
    start = end;
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(lower(std::string(line.substr(0, colon))), std::string(value));
  }
  return headers;
}

// A Location resolved against the URL it answered.
std::string resolve(const std::string& base, const std::string& location) {
  const size_t scheme_end = base.find("://");
  if (location.find("://") != std::string::npos) return location;
  if (location.starts_with("//")) return base.substr(0, scheme_end + 1) + location;
  const size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (location.starts_with("/")) return origin + location;
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (location.starts_with("?")) return origin + path + location;
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// The server's certificate names the host and chains to a root that Windows trusts or to one of the extra CAs,
// as the system's stack with those CAs added to its roots would decide.
bool trusted_by(const Trust& trust, HINTERNET request, const std::wstring& host) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) return false;
  std::unique_ptr<const CERT_CONTEXT, CertificateFree> owned(server);
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The extra CAs' memory store is searched as well, so the chain can be built through them or up
  // to them.
  if (!CertGetCertificateChain(nullptr, server, nullptr, trust.store, &parameters, 0, nullptr, &chain)) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  const auto passes = [&](DWORD flags) {
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = flags;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
  };
  // The policy alone does not say whether the chain reached a root at all (Wine's lets a partial chain pass).
  const DWORD unrooted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
  // The ordinary rule: a chain ending at a root Windows trusts, which also passes the SSL policy
  // for this host name.
  bool trusted = (chain->TrustStatus.dwErrorStatus & unrooted) == 0 && passes(0);
  if (!trusted && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    // Not a root of the system's: the chain may still end at one of ours, which the policy is told to accept.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The top certificate of the first simple chain is compared in full against each extra CA.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    bool ours = false;
    for (const auto& certificate : trust.certificates) {
      ours = ours || CertCompareCertificate(X509_ASN_ENCODING, certificate->pCertInfo, root->pCertInfo);
    }
    // The policy must still pass with only the unknown root excused, so the host name and validity
    // are still checked.
    trusted = ours && passes(CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG);
  }
  CertFreeCertificateChain(chain);
  return trusted;
}

// Handed to WinHTTP as the request's context. rejected tells perform that the request was closed
// by the trust check rather than by a network failure.
struct Verification {
  const Trust* trust;
  std::wstring host;
  InternetHandle* request;
  bool rejected = false;
};

// Before a byte of the request leaves, the peer must pass the check above: WinHTTP itself lets an unknown root
// through while extra CAs are loaded.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* check = reinterpret_cast<Verification*>(context);
  // Only the sending-request notification is handled. The server certificate is checked at that
  // point, before the request goes out.
  if (check == nullptr || status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) return;
  if (!trusted_by(*check->trust, check->request->get(), check->host)) {
    check->rejected = true;
    // Closing the request makes the pending send fail, and perform then reports the rejection.
    check->request->close();
  }
}

}  // namespace

Result<std::shared_ptr<const Trust>> load_trust(std::string_view pem) {
  auto trust = std::make_shared<Trust>();
  trust->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (trust->store == nullptr) return fail(os::error_text(os::last_error()));
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  // Each BEGIN marker starts a block that runs to the next END marker. A block that does not
  // decode is skipped, and a BEGIN with no END stops the scan.
  for (size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at + 1)) {
    const size_t stop = pem.find(end, at);
    if (stop == std::string_view::npos) break;
    const std::string block(pem.substr(at, stop + end.size() - at));
    // The first call only learns the decoded size; the second fills the buffer.
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
      continue;
    }
    PCCERT_CONTEXT certificate = nullptr;
    if (CertAddEncodedCertificateToStore(trust->store, X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, &certificate)) {
      trust->certificates.emplace_back(certificate);
    }
  }
  if (trust->certificates.empty()) return fail("没有证书");
  return std::shared_ptr<const Trust>(std::move(trust));
}

Result<Hop> perform(const Request& request, const Trust* extra, const Events& events, bool may_follow) {
  const std::wstring url = to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // These lengths make WinHttpCrackUrl point the components into url, so url must outlive host and
  // target while they are built.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail(failure("地址无效"));
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target += std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  target = target.substr(0, target.find(L'#'));
  if (target.empty()) target = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The user's proxy settings, as the rest of the system uses them.
  InternetHandle session(WinHttpOpen(L"Velmora", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  // If the session cannot open with automatic proxy handling, it opens again with the user's named
  // proxy and bypass list. It opens with no proxy when none is named.
  if (session.get() == nullptr) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    const bool named = WinHttpGetIEProxyConfigForCurrentUser(&user) && user.lpszProxy != nullptr;
    session.value = WinHttpOpen(L"Velmora", named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                named ? user.lpszProxy : WINHTTP_NO_PROXY_NAME,
                                named && user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
    // Each string the call set belongs to the caller and is freed with GlobalFree.
    for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  if (session.get() == nullptr) return fail(failure("无法创建会话"));
  // The destructors close the handles in reverse order: request, connection, then session.
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (connection.get() == nullptr) return fail(failure("无法连接"));
  InternetHandle handle(WinHttpOpenRequest(connection.get(), to_wide(request.method).c_str(), target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           secure ? WINHTTP_FLAG_SECURE : 0));
  if (handle.get() == nullptr) return fail(failure("无法创建请求"));

  // Redirects are the client's to follow, each target checked against the scope first.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  // With WinHTTP's own redirects off, a 3xx arrives here as the response.
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  // Holds &handle so the status callback can query and close this very request.
  Verification verification{extra, host, &handle};
  if (secure && extra != nullptr) {
    // WinHTTP would refuse a root known only to the extra store, so its check is waived and
    // on_status applies trusted_by instead.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    WinHttpSetStatusCallback(handle.get(), on_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  }

  std::wstring headers;
  // The -1 length passed with this text to WinHttpSendRequest marks it as null-terminated.
  for (const auto& [name, value] : request.headers) headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";

  // A cancel ends a call that waits on the network by closing the request.
  std::atomic<bool> finished{false};
  // Polls every 20 ms, so a cancel takes effect within about that time. The watcher stops once
  // finished is set.
  std::thread watcher([&] {
    while (!finished) {
      if (events.cancelled()) {
        handle.close();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Declared after handle, so it is destroyed first: on every return path the watcher is joined
  // before the handle it might close goes away.
  struct Join {
    std::atomic<bool>& finished;
    std::thread& watcher;
    ~Join() {
      finished = true;
      watcher.join();
    }
  } join{finished, watcher};

  // The whole body goes in one call, passed both as the optional data and as the total length.
  const std::string body = request.body.value_or(std::string());
  const bool sent = WinHttpSendRequest(handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                       static_cast<DWORD>(-1L), const_cast<char*>(body.data()),
                                       static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                                       reinterpret_cast<DWORD_PTR>(&verification));
  // These checks come before the send result, because a close by the watcher or by on_status also
  // makes the send fail.
  if (events.cancelled()) return fail("请求已取消");
  if (verification.rejected) return fail("HTTP 请求失败：无法验证服务器的证书");
  if (!sent || !WinHttpReceiveResponse(handle.get(), nullptr)) return fail(failure("无法发送请求"));

  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  HeaderList head_lines = parse_headers(to_utf8(query_text(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // A redirect is returned without reading its body. A redirect status without Location falls
  // through and is delivered like any other response.
  if (redirect && may_follow) {
    for (const auto& [name, value] : head_lines) {
      if (name == "location") return Hop{true, static_cast<long>(status), resolve(request.url, value)};
    }
  }
  // WinHTTP ends the data without an error when the connection closes early: the length is counted here.
  const std::optional<std::uint64_t> promised = promised_length(request.method, static_cast<long>(status), head_lines);
  events.head(Head{static_cast<long>(status), to_utf8(query_text(handle.get(), WINHTTP_QUERY_STATUS_TEXT)),
                   std::move(head_lines), request.url});
  // Reads in pieces of up to 64 KiB; a read of 0 bytes marks the end of the body.
  std::vector<char> buffer(64 * 1024);
  std::uint64_t received = 0;
  for (;;) {
    DWORD got = 0;
    // A read also fails after the watcher closes the handle, so a cancel is told apart from a
    // network error here.
    if (!WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      if (events.cancelled()) return fail("请求已取消");
      return fail(failure("读取应答失败"));
    }
    if (got == 0) {
      // Example: with Content-Length 1000 and a connection that closes after 600 bytes, the hop
      // fails and the message names both counts.
      if (promised && received != *promised) {
        return fail("HTTP 请求失败：应答不完整：收到 " + std::to_string(received) + " 字节，应有 " +
                    std::to_string(*promised) + " 字节");
      }
      return Hop{};
    }
    // Checked after each read, so no more body is handed on once a cancel is seen.
    if (events.cancelled()) return fail("请求已取消");
    received += got;
    events.body(std::string_view(buffer.data(), got));
  }
}

}  // namespace http::transport
