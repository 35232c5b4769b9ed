/*
 * Opens a TCP connection to the loopback server from a chosen local address, optionally wrapped in
 * TLS, and moves raw bytes over it; RawAnswer splits what was read into HTTP/1.1 answers by their
 * Content-Length. Each failing socket step closes the descriptor before throwing.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace velmora::test {

struct RawConnection::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

RawConnection::RawConnection(const std::string& base_url, const std::string& source) {
    bool tls = base_url.rfind("https://", 0) == 0;
    auto port = static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding with port 0 lets the kernel pick the local port while fixing the source address, so
    // the server sees a different client.
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd_);
        throw std::runtime_error("cannot connect from " + source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("connect failed");
    }
    if (!tls) return;
    tls_ = std::make_unique<Tls>();
    tls_->context = SSL_CTX_new(TLS_client_method());
    // The server ends its connections without a TLS close_notify, as most HTTP servers do.
    if (tls_->context) SSL_CTX_set_options(tls_->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    tls_->ssl = tls_->context ? SSL_new(tls_->context) : nullptr;
    if (!tls_->ssl || SSL_set_fd(tls_->ssl, fd_) != 1 || SSL_connect(tls_->ssl) != 1) {
        tls_.reset();
        close(fd_);
        throw std::runtime_error("TLS handshake failed");
    }
}

RawConnection::~RawConnection() {
    tls_.reset();
    if (fd_ >= 0) close(fd_);
}

void RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        long n = tls_ ? SSL_write(tls_->ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                      : ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

void RawConnection::end_sending() {
    // Shuts only the socket, even over TLS, so no close_notify is sent first.
    if (shutdown(fd_, SHUT_WR) != 0) throw std::runtime_error("shutdown failed");
}

void RawConnection::reset() {
    // Linger on with zero time makes close() send a reset rather than a normal end; the TLS
    // session is freed without a shutdown first.
    linger at_once{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    tls_.reset();
    close(fd_);
    fd_ = -1;
}

std::string RawConnection::read_to_end(std::chrono::seconds quiet) {
    timeval timeout{static_cast<time_t>(quiet.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char buffer[16384];
    for (;;) {
        long n = tls_ ? SSL_read(tls_->ssl, buffer, sizeof buffer) : recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (tls_ && SSL_get_error(tls_->ssl, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN)) {
            return text;
        } else {
            throw std::runtime_error("the connection was reset or timed out after " + std::to_string(text.size()) +
                                     " bytes");
        }
    }
}

RawAnswer RawAnswer::parse(const std::string& text) {
    std::size_t head_end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
        throw std::runtime_error("not an HTTP/1.1 answer: " + text.substr(0, 200));
    }
    RawAnswer answer;
    // Characters 9 to 11 hold the status: "HTTP/1.1 413 Payload Too Large" gives 413.
    answer.status = std::stoi(text.substr(9, 3));
    std::size_t line = text.find("\r\n") + 2;
    // Fields lie between the status line and the blank line; with none, the first CRLF is head_end
    // and the loop never runs. A repeated name keeps its last value.
    while (line < head_end + 2) {
        std::size_t end = text.find("\r\n", line);
        std::string field = text.substr(line, end - line);
        std::size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t value = field.find_first_not_of(' ', colon + 1);
        answer.headers[name] = value == std::string::npos ? "" : field.substr(value);
        line = end + 2;
    }
    answer.content_type = answer.headers["content-type"];
    answer.body = text.substr(head_end + 4);
    // Compared as text, so an answer without Content-Length fails even with an empty body, since
    // "" differs from "0".
    if (answer.headers["content-length"] != std::to_string(answer.body.size())) {
        throw std::runtime_error("the body does not match its Content-Length: " + text.substr(0, 200));
    }
    return answer;
}

std::vector<RawAnswer> RawAnswer::parse_all(const std::string& text) {
    std::vector<RawAnswer> answers;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t head_end = text.find("\r\n\r\n", at);
        std::size_t length_at = text.find("\r\nContent-Length: ", at);
        if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) {
            throw std::runtime_error("not an answer with its Content-Length: " + text.substr(at, 200));
        }
        // 18 is the length of "\r\nContent-Length: ", matched in that exact case; stoul stops at
        // the CR. A head ending at 100 with length 5 ends the answer at 100 + 4 + 5 = 109.
        std::size_t end = head_end + 4 + std::stoul(text.substr(length_at + 18));
        answers.push_back(parse(text.substr(at, end - at)));
        at = end;
    }
    return answers;
}

}  // namespace velmora::test
