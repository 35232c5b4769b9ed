#pragma once
// Serves a Router over HTTP or HTTPS (RESTinio on Asio), on a pool of threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "http/router.hpp"

namespace asio {
class io_context;
}

namespace velmora::http {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port, reported by start()
    std::size_t threads = 4;
    std::string tls_cert_file;  // both set: HTTPS
    std::string tls_key_file;
    bool trust_forwarded_for = false;  // behind a TLS terminator that sets X-Forwarded-For
    std::size_t max_body_bytes = 64 * 1024;  // a larger body is refused (413) as it is read, never kept
    // Connections served at once; 0: the open-file limit less a reserve for the database, mail
    // and provider connections, so accepting never runs out of descriptors.
    std::size_t max_connections = 0;
    // Connections one client (an IPv4 address, an IPv6 /64) may hold at once: a new one past it is
    // closed as soon as accepted. 0: an eighth of max_connections, or no cap with trust_forwarded_for
    // (every connection then comes from the terminator).
    std::size_t max_connections_per_client = 0;
    // How long the server waits for a request's header section, from when it starts waiting for
    // the request (so also how long an idle connection stays open), and for the whole request.
    std::chrono::seconds header_timeout{10};
    std::chrono::seconds request_timeout{60};
    // How often the listener is checked for connections waiting that it no longer accepts.
    std::chrono::milliseconds listener_check_interval{1000};
    // Called with the bound port after binding and before the first connection is accepted.
    std::function<void(std::uint16_t)> on_bound;
};

// One JSON line per request: time, client address, method, path (never the query, which may
// carry states or codes), status, bytes and milliseconds.
class AccessLog {
public:
    explicit AccessLog(std::ostream* out) : out_(out) {}
    void write(const Request& request, const Response& response, double ms) const;

private:
    std::ostream* out_;
};

class Server {
public:
    Server(ServerOptions options, const Router& router, const AccessLog& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Raises the soft open-file limit to the hard one, binds and starts serving; answers the bound
    // port. Throws when the address cannot be bound or the certificate cannot be loaded.
    std::uint16_t start();
    void stop();
    // Blocks until stop() is called from another thread or a signal handler.
    void wait();
    // The loop the server's threads run; work queued on it runs on those threads until stop().
    asio::io_context& io();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
