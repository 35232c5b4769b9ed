#include "http/server.hpp"

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "http/client_connections.hpp"
#include "http/forwarded_for.hpp"
#include "http/strict_parser.hpp"
#include "log.hpp"

namespace velmora::http {
namespace {

std::string sv(restinio::string_view_t v) { return std::string(v.data(), v.size()); }

// The address of the connection's other end (an IPv4 client on an IPv6 listener in its IPv4 form).
std::string peer_address(const restinio::endpoint_t& remote) {
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string client_address(const restinio::http_request_header_t& header, const restinio::endpoint_t& remote,
                           bool trust_forwarded_for) {
    if (trust_forwarded_for) {
        std::vector<std::string_view> lines;
        header.for_each_value_of("X-Forwarded-For", [&](restinio::string_view_t line) {
            lines.emplace_back(line.data(), line.size());
            return restinio::http_header_fields_t::continue_enumeration();
        });
        std::string forwarded = last_forwarded_address(lines);
        if (!forwarded.empty()) return forwarded;
    }
    return peer_address(remote);
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return status >= 500 ? "Internal Server Error" : "Status";
    }
}

restinio::http_status_line_t status_line(int status) {
    return restinio::http_status_line_t{restinio::http_status_code_t{static_cast<std::uint16_t>(status)},
                                        reason_phrase(status)};
}

// The fields of every answer, whether a handler made it or the parser refused the request.
void add_answer_fields(restinio::http_response_header_t& header, const Response& response) {
    header.add_field(restinio::http_field::cache_control, "no-store");
    if (!response.content_type.empty()) header.add_field(restinio::http_field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) header.add_field(name, value);
}

// RESTinio's body limit is the API's, checked on the declared Content-Length once the header
// section is read and on the data as it comes (chunked bodies), so no more is ever buffered; the
// header section is bounded by the parser's own limit.
Response refusal_answer(const http_parser& parser) {
    if (version_refused(parser)) {
        return Response::error(505, "HTTP_VERSION_NOT_SUPPORTED", "the request's HTTP version is not served: use HTTP/1.1");
    }
    switch (HTTP_PARSER_ERRNO(&parser)) {
        case HPE_CB_headers_complete:
        case HPE_CB_body: return Response::error(413, "BODY_TOO_LARGE", "the request body is too large");
        case HPE_HEADER_OVERFLOW:
            return Response::error(431, "HEADERS_TOO_LARGE", "the request header section is too large");
        default: return Response::error(400, "REQUEST_INVALID", "the request is not valid HTTP");
    }
}

// What the server keeps of its connections beside RESTinio's own state. Acceptances and open
// connections are counted: the listener check tells a listener that stopped accepting from one that
// is full. Each client's connections are counted too, against its cap. Requests the parser refuses
// get an answer and an access-log line like any other.
class ConnectionEvents {
public:
    ConnectionEvents(const AccessLog& log, bool trust_forwarded_for, std::unique_ptr<ClientConnections> clients,
                     std::chrono::steady_clock::duration read_limit)
        : request_read_limit(read_limit),
          log_(log),
          trust_forwarded_for_(trust_forwarded_for),
          clients_(std::move(clients)) {}

    // The time a request may take to arrive whole, from when the server starts waiting for it; its
    // header section has a shorter one, RESTinio's read limit.
    const std::chrono::steady_clock::duration request_read_limit;
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::int64_t> open{0};

    // Whether to serve a connection just accepted: not when its client already holds its cap.
    bool admit(const restinio::endpoint_t& remote) noexcept {
        ++accepted;
        try {
            if (!clients_->open(peer_address(remote))) return false;
        } catch (const std::exception&) {
            return false;  // not counted (out of memory), so not served either
        }
        ++open;
        return true;
    }

    // Every admitted connection's closing.
    void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
        if (restinio::holds_alternative<restinio::connection_state::closed_t>(notice.cause())) {
            --open;
            clients_->close(peer_address(notice.remote_endpoint()));
            take_grammar(notice.connection_id());  // a closed connection reads nothing more
        }
    }

    // Where the grammar stood at the end of a connection's last read, as keep() left it; taking it
    // forgets it.
    RequestGrammar take_grammar(restinio::connection_id_t connection) {
        if (keeping_ == 0) return {};
        std::lock_guard lock(grammars_mutex_);
        auto it = grammars_.find(connection);
        if (it == grammars_.end()) return {};
        RequestGrammar grammar = it->second;
        grammars_.erase(it);
        keeping_ = grammars_.size();
        return grammar;
    }

    void keep(restinio::connection_id_t connection, const RequestGrammar& grammar) {
        std::lock_guard lock(grammars_mutex_);
        grammars_[connection] = grammar;
        keeping_ = grammars_.size();
    }

    // The bytes of the answer, closing the connection, to a request the parser stopped at: `header`
    // holds what was read of it.
    std::string refusal(const http_parser& parser, const restinio::http_request_header_t& header,
                        const restinio::endpoint_t& remote) const {
        Response response = refusal_answer(parser);
        restinio::http_response_header_t head{status_line(response.status)};
        add_answer_fields(head, response);
        head.connection(restinio::http_connection_header_t::close);
        head.content_length(response.body.size());
        Request request;
        const std::string& target = header.request_target();
        if (!target.empty()) {
            request.method = http_method_str(static_cast<http_method>(parser.method));
            request.path = target.substr(0, target.find('?'));
        }
        request.remote_ip = client_address(header, remote, trust_forwarded_for_);
        log_.write(request, response, 0);
        return restinio::impl::create_header_string(head) + response.body;
    }

private:
    const AccessLog& log_;
    bool trust_forwarded_for_;
    std::unique_ptr<ClientConnections> clients_;
    // Only the connections whose last read ended within a request are kept here; most reads find
    // none kept and skip the lock.
    std::mutex grammars_mutex_;
    std::unordered_map<restinio::connection_id_t, RequestGrammar> grammars_;
    std::atomic<std::size_t> keeping_{0};
};

// RESTinio's own faults (an exception while it reads or writes a connection, an answer it had to
// drop) reach the server's log as warnings, so the first one is seen; its tracing stays out.
class TransportLog {
public:
    template <typename Builder>
    void trace(Builder&&) const noexcept {}
    template <typename Builder>
    void info(Builder&&) const noexcept {}
    template <typename Builder>
    void warn(Builder&& message) const noexcept {
        write(message);
    }
    template <typename Builder>
    void error(Builder&& message) const noexcept {
        write(message);
    }

private:
    template <typename Builder>
    static void write(Builder& message) noexcept {
        try {
            log_warning("transport: " + std::string(message()));
        } catch (...) {
            // A log line that cannot be made (out of memory) is not worth the connection.
        }
    }
};

// Requests of one connection read and handled ahead of their answers; reading pauses while this
// many wait, and resumes once the oldest answer is written.
constexpr std::size_t kPipelinedRequests = 8;

template <typename Base>
struct CountedTraits : Base {
    static constexpr bool use_connection_count_limiter = true;
    using connection_state_listener_t = ConnectionEvents;
};
using PlainTraits = CountedTraits<restinio::traits_t<restinio::asio_timer_manager_t, TransportLog>>;
using TlsTraits = CountedTraits<restinio::tls_traits_t<restinio::asio_timer_manager_t, TransportLog>>;

// Descriptors kept free of connections: standard streams, logs, the listener, and per thread a
// database connection (SQLite: file, journal, shared memory) and provider or mail connections.
std::size_t descriptor_reserve(std::size_t threads) { return 64 + 8 * threads; }

// Raises the soft open-file limit to the hard one; answers the limit now in force.
std::size_t raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Connections one client may hold at once: as set, or an eighth of all. Behind a TLS terminator every
// connection comes from the terminator, which bounds its own clients, so there is no cap unless set.
std::size_t connections_per_client(const ServerOptions& options, std::size_t max_connections) {
    if (options.max_connections_per_client) return options.max_connections_per_client;
    if (options.trust_forwarded_for) return 0;
    return std::max<std::size_t>(1, max_connections / 8);
}

// Whether a read or a write failed because the client has gone: it ended its side (with or without
// TLS's close_notify) or reset the connection. Clients do that every day; it is no fault of the server's.
bool peer_left(const asio::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

bool connection_waiting(int listen_fd) {
    if (listen_fd < 0) return true;
    pollfd p{listen_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace
}  // namespace velmora::http

// RESTinio 0.6 closes the connection without a word when its parser stops at a malformed request
// or at a limit, has no hook there, runs Debian's lenient http_parser as it is, and has one time
// limit for reading a request whole; it also closes a connection whose client ends its side with
// answers still owed, reads on after a request that closes the connection, and logs every client
// that leaves as a fault. For this server's traits only, some members of its connection are
// replaced: explicit specializations, which must come before anything instantiates them, so each
// comes before those that call it.
namespace restinio::impl {

// An answer handed over. One that finds its connection closed is dropped without a word: the client
// left (see after_read), or a time limit ended the connection, and of those only the handler's limit
// is the server's own fault, logged where it ends the connection. An answer after one that closed the
// connection would be the server's fault, and is logged. (No connection is upgraded here.)
#define VELMORA_QUEUE_ANSWERS(Traits)                                                                              \
    template <>                                                                                                    \
    void connection_t<Traits>::write_response_parts_impl(request_id_t request_id, response_output_flags_t flags,   \
                                                         write_group_t wg) {                                       \
        if (m_socket.is_open() && !m_response_coordinator.closed()) {                                              \
            m_response_coordinator.append_response(request_id, flags, std::move(wg));                              \
            init_write_if_necessary();                                                                             \
            return;                                                                                                \
        }                                                                                                          \
        if (m_socket.is_open()) {                                                                                  \
            m_logger.warn([&] {                                                                                    \
                return fmt::format("[connection:{}] an answer to request #{} after the one that closed the connection", \
                                   connection_id(), request_id);                                                   \
            });                                                                                                    \
        }                                                                                                          \
        try {                                                                                                      \
            wg.invoke_after_write_notificator_if_exists(                                                           \
                make_asio_compaible_error(asio_convertible_error_t::write_was_not_executed));                      \
        } catch (const std::exception& error) {                                                                    \
            m_logger.error(                                                                                        \
                [&] { return fmt::format("[connection:{}] notificator error: {}", connection_id(), error.what()); }); \
        }                                                                                                          \
    }                                                                                                              \
                                                                                                                   \
    template <>                                                                                                    \
    void connection_t<Traits>::handle_request_handling_timeout() {                                                 \
        m_logger.warn([&] {                                                                                        \
            return fmt::format("[connection:{}] no answer within the handler's time limit: connection closed, "    \
                               "the answers it was owed dropped",                                                  \
                               connection_id());                                                                   \
        });                                                                                                        \
        close();                                                                                                   \
    }

VELMORA_QUEUE_ANSWERS(velmora::http::PlainTraits)
VELMORA_QUEUE_ANSWERS(velmora::http::TlsTraits)
#undef VELMORA_QUEUE_ANSWERS

// A request read whole, replaced likewise:
// - this server upgrades no connection: such a request is answered and kept alive as any other;
// - after a request that closes the connection (Connection: close, or HTTP/1.0 without keep-alive)
//   nothing more is read or run (RFC 9112 9.6): what the client sent after it is left unread, and its
//   answer, which carries the close, is the last;
// - the handler takes every request (Impl::handle), so the library's answer to one refused is left out.
#define VELMORA_RUN_REQUESTS(Traits)                                                                               \
    template <>                                                                                                    \
    void connection_t<Traits>::on_request_message_complete() {                                                     \
        auto& parser = m_input.m_parser;                                                                           \
        auto& request = m_input.m_parser_ctx;                                                                      \
        try {                                                                                                      \
            parser.upgrade = 0;                                                                                    \
            const bool keep_alive = http_should_keep_alive(&parser) != 0;                                          \
            request.m_header.should_keep_alive(keep_alive);                                                        \
            const auto request_id = m_response_coordinator.register_new_request();                                 \
            guard_request_handling_operation();                                                                    \
            m_request_handler(std::make_shared<generic_request_t>(                                                 \
                request_id, std::move(request.m_header), std::move(request.m_body),                                \
                request.make_chunked_input_info_if_necessary(), shared_from_concrete<connection_base_t>(),         \
                m_remote_endpoint, m_settings->extra_data_factory()));                                             \
            if (keep_alive && m_response_coordinator.is_able_to_get_more_messages()) wait_for_http_message();      \
        } catch (const std::exception& error) {                                                                    \
            trigger_error_and_close([&] {                                                                          \
                return fmt::format("[connection:{}] error while handling request: {}", connection_id(), error.what()); \
            });                                                                                                    \
        }                                                                                                          \
    }

VELMORA_RUN_REQUESTS(velmora::http::PlainTraits)
VELMORA_RUN_REQUESTS(velmora::http::TlsTraits)
#undef VELMORA_RUN_REQUESTS

// The bytes read, replaced by a copy that:
// - runs the parser strictly (strict_parser.hpp), keeping where a read leaves the grammar for the
//   next;
// - on a stop, queues the refusal's answer behind the answers to earlier requests on the
//   connection, marked to close the connection once written, and reads nothing more (the parser
//   keeps its error, so reading does not resume once an earlier answer is written);
// - once the header section is in, within RESTinio's read limit, gives the rest of the request
//   until the longer limit for the whole request, counted from the same start.
#define VELMORA_ANSWER_REFUSED_REQUESTS(Traits)                                                                    \
    template <>                                                                                                    \
    void connection_t<Traits>::consume_data(const char* data, std::size_t length) {                               \
        auto& parser = m_input.m_parser;                                                                           \
        auto& request = m_input.m_parser_ctx;                                                                      \
        auto& events = *m_settings->m_connection_state_listener;                                                  \
        bool header_was_in = request.m_leading_headers_completed;                                                  \
        auto grammar = events.take_grammar(connection_id());                                                       \
        m_input.m_buf.consumed_bytes(                                                                              \
            velmora::http::execute_strictly(parser, m_settings->m_parser_settings, data, length, grammar));       \
        if (parser.http_errno != HPE_OK && parser.http_errno != HPE_PAUSED) {                                      \
            writable_items_container_t answer;                                                                     \
            answer.emplace_back(events.refusal(parser, request.m_header, m_remote_endpoint));                      \
            write_response_parts_impl(m_response_coordinator.register_new_request(),                               \
                                      response_output_flags_t{response_parts_attr_t::final_parts,                  \
                                                              response_connection_attr_t::connection_close},       \
                                      write_group_t{std::move(answer)});                                           \
        } else if (request.m_message_complete) {                                                                   \
            on_request_message_complete();                                                                         \
        } else {                                                                                                   \
            if (!grammar.at_start()) events.keep(connection_id(), grammar);                                        \
            if (!header_was_in && request.m_leading_headers_completed &&                                           \
                m_current_timeout_cb == &connection_t::handle_read_timeout) {                                      \
                schedule_operation_timeout_callback(                                                               \
                    m_current_timeout_after - m_settings->m_read_next_http_message_timelimit +                     \
                        events.request_read_limit,                                                                 \
                    &connection_t::handle_read_timeout);                                                           \
            }                                                                                                      \
            consume_message();                                                                                     \
        }                                                                                                          \
    }

VELMORA_ANSWER_REFUSED_REQUESTS(velmora::http::PlainTraits)
VELMORA_ANSWER_REFUSED_REQUESTS(velmora::http::TlsTraits)
#undef VELMORA_ANSWER_REFUSED_REQUESTS

// The end of a read, replaced likewise. A client that ends its side (a half-close, as HTTP/1.0-style
// clients and health checks do) or resets the connection, between requests or within one, has left as
// clients do: no fault to log. Reading stops there, not writing: the answers still owed are written
// first, as the end of input is queued behind them as an empty answer that closes the connection. (A
// request cut short by the end is never run, so it is owed none.) Reading runs only while the table of
// requests awaiting answers has room, so the end always finds one.
#define VELMORA_READ_TO_THE_END(Traits)                                                                            \
    template <>                                                                                                    \
    void connection_t<Traits>::after_read(const asio_ns::error_code& ec, std::size_t length) noexcept {            \
        if (error_is_operation_aborted(ec)) return; /* closed already, or the server stops */                      \
        try {                                                                                                      \
            if (!ec) {                                                                                             \
                m_input.m_buf.obtained_bytes(length);                                                              \
                consume_data(m_input.m_buf.bytes(), length);                                                       \
            } else if (!velmora::http::peer_left(ec)) {                                                            \
                trigger_error_and_close([&] {                                                                      \
                    return fmt::format("[connection:{}] read socket error: {}; parsed bytes: {}", connection_id(), \
                                       ec.message(), m_input.m_parser.nread);                                      \
                });                                                                                                \
            } else if (m_response_coordinator.closed()) {                                                          \
                return; /* the answer being written closes the connection */                                       \
            } else if (m_response_coordinator.empty() && !m_write_output_ctx.transmitting()) {                     \
                close();                                                                                           \
            } else {                                                                                               \
                write_response_parts_impl(m_response_coordinator.register_new_request(),                           \
                                          response_output_flags_t{response_parts_attr_t::final_parts,              \
                                                                  response_connection_attr_t::connection_close},   \
                                          write_group_t{writable_items_container_t{}});                            \
            }                                                                                                      \
        } catch (const std::exception& error) {                                                                    \
            trigger_error_and_close([&] {                                                                          \
                return fmt::format("[connection:{}] unexpected exception during the handling of incoming data: {}", \
                                   connection_id(), error.what());                                                 \
            });                                                                                                    \
        }                                                                                                          \
    }

VELMORA_READ_TO_THE_END(velmora::http::PlainTraits)
VELMORA_READ_TO_THE_END(velmora::http::TlsTraits)
#undef VELMORA_READ_TO_THE_END

// The end of a write, replaced likewise: a write that fails because the client has gone closes the
// connection without a word; any other failure is the server's and is logged.
#define VELMORA_WRITE_TO_THE_END(Traits)                                                                           \
    template <>                                                                                                    \
    void connection_t<Traits>::after_write(const asio_ns::error_code& ec) noexcept {                               \
        if (!ec) return handle_current_write_ctx();                                                                \
        if (velmora::http::peer_left(ec)) {                                                                        \
            close();                                                                                               \
        } else if (!error_is_operation_aborted(ec)) {                                                              \
            trigger_error_and_close(                                                                               \
                [&] { return fmt::format("[connection:{}] unable to write: {}", connection_id(), ec.message()); }); \
        }                                                                                                          \
        try {                                                                                                      \
            m_write_output_ctx.fail_write_group(ec);                                                               \
        } catch (const std::exception& error) {                                                                    \
            m_logger.error(                                                                                        \
                [&] { return fmt::format("[connection:{}] notificator error: {}", connection_id(), error.what()); }); \
        }                                                                                                          \
    }

VELMORA_WRITE_TO_THE_END(velmora::http::PlainTraits)
VELMORA_WRITE_TO_THE_END(velmora::http::TlsTraits)
#undef VELMORA_WRITE_TO_THE_END

// The end of an answer's write, replaced likewise. RESTinio resumes reading there when the table of
// requests awaiting answers was full as the write began, even if reading has resumed since (an
// answer written at once makes room while the request's handler runs): the second start resets the
// parser in the middle of the next request, or reads one more request into a full table, which
// throws and closes the connection with answers unsent. Here reading resumes only where it paused:
// no read running, the last request read whole (the parser paused at its end) and not one that closes
// the connection, and room in the table. (No connection is ever upgraded here, see
// on_request_message_complete, so the library's upgrade steps are left out.)
#define VELMORA_RESUME_READING(Traits)                                                                             \
    template <>                                                                                                    \
    void connection_t<Traits>::finish_handling_current_write_ctx() {                                              \
        m_write_output_ctx.finish_write_group();                                                                   \
        if (m_response_coordinator.closed()) return close();                                                       \
        if (!m_input.m_read_operation_is_running && HTTP_PARSER_ERRNO(&m_input.m_parser) == HPE_PAUSED &&          \
            http_should_keep_alive(&m_input.m_parser) && !m_response_coordinator.is_full()) {                     \
            wait_for_http_message();                                                                               \
        }                                                                                                          \
        init_write_if_necessary();                                                                                 \
    }

VELMORA_RESUME_READING(velmora::http::PlainTraits)
VELMORA_RESUME_READING(velmora::http::TlsTraits)
#undef VELMORA_RESUME_READING

// A connection's start, replaced likewise:
// - the newest connection of a client that already holds its cap is closed before it is served
//   (RESTinio's IP blocker would refuse it too, but then its connection limiter loses the slot);
// - RESTinio starts a TLS connection's time limits once its handshake is done, so a client that
//   never finishes one would hold its connection for good: here the header section's limit runs
//   from the accept, and starts again for the first request once the handshake is done;
// - RESTinio starts a connection on the acceptor's strand and ends a TLS handshake on whichever
//   thread its last read finished, not on the connection's own strand, where the time limits are
//   checked: a handshake that ended as its limit passed moved the limit on one thread while another
//   read it, and could start reading a socket the other was closing. Here all of it runs on the
//   connection's strand, and a handshake that ends on a closed connection reads nothing;
// - a client that leaves in the middle of its handshake is no fault (see after_read).
#define VELMORA_START_CONNECTIONS(Traits)                                                                          \
    template <>                                                                                                    \
    void connection_t<Traits>::init() {                                                                            \
        if (!m_settings->m_connection_state_listener->admit(m_remote_endpoint)) {                                  \
            asio_ns::error_code ignored;                                                                           \
            m_socket.lowest_layer().close(ignored);                                                                \
            return;                                                                                                \
        }                                                                                                          \
        m_prepared_weak_ctx = shared_from_this();                                                                  \
        asio_ns::dispatch(this->get_executor(), [this, ctx = shared_from_this()] {                                 \
            guard_read_operation();                                                                                \
            init_next_timeout_checking();                                                                          \
            prepare_connection_and_start_read(                                                                     \
                m_socket, *this,                                                                                   \
                [this, ctx] {                                                                                      \
                    asio_ns::dispatch(this->get_executor(), [this, ctx] {                                          \
                        if (m_socket.is_open()) wait_for_http_message(); /* else ended by the time limit */        \
                    });                                                                                            \
                },                                                                                                 \
                [this, ctx](const asio_ns::error_code& ec) {                                                       \
                    asio_ns::dispatch(this->get_executor(), [this, ctx, ec] {                                      \
                        if (!m_socket.is_open()) return; /* ended by the time limit, and closed once already */    \
                        if (error_is_operation_aborted(ec) || velmora::http::peer_left(ec)) return close();        \
                        trigger_error_and_close([&] {                                                              \
                            return fmt::format("[connection:{}] prepare connection error: {}", connection_id(),    \
                                               ec.message());                                                      \
                        });                                                                                        \
                    });                                                                                            \
                });                                                                                                \
        });                                                                                                        \
    }

VELMORA_START_CONNECTIONS(velmora::http::PlainTraits)
VELMORA_START_CONNECTIONS(velmora::http::TlsTraits)
#undef VELMORA_START_CONNECTIONS

}  // namespace restinio::impl

namespace velmora::http {

void AccessLog::write(const Request& request, const Response& response, double ms) const {
    if (!out_) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    nlohmann::json line{{"time", stamp},
                        {"ip", request.remote_ip},
                        {"method", request.method},
                        {"path", request.path},
                        {"status", response.status},
                        {"bytes", response.body.size()},
                        {"ms", static_cast<double>(static_cast<long>(ms * 100)) / 100}};
    write_line(*out_, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

struct Server::Impl {
    ServerOptions options;
    const Router& router;
    const AccessLog& log;
    asio::io_context io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    // Made by start(), once the connection limits are known.
    std::size_t max_connections = 0;
    std::shared_ptr<ConnectionEvents> events;
    std::uint16_t bound_port = 0;
    std::atomic<int> listen_fd{-1};

    // The listener serving now, and the ones it replaced: those stay alive until stop, as their
    // connections still refer to them.
    std::mutex listeners_mutex;
    std::shared_ptr<void> listener;
    std::vector<std::shared_ptr<void>> retired;
    std::function<void()> close;
    std::function<void()> reopen;

    asio::steady_timer check_timer{io};
    std::uint64_t last_accepted = 0;
    int stalled_checks = 0;

    std::mutex stop_mutex;
    bool stopped = false;
    std::promise<void> stopped_promise;
    std::shared_future<void> stopped_future = stopped_promise.get_future().share();

    Impl(ServerOptions o, const Router& r, const AccessLog& l) : options(std::move(o)), router(r), log(l) {}

    restinio::request_handling_status_t handle(const restinio::request_handle_t& req) {
        auto started = std::chrono::steady_clock::now();
        auto request = std::make_shared<Request>();
        request->method = req->header().method().c_str();
        request->path = sv(req->header().path());
        request->query = sv(req->header().query());
        request->body = req->body();
        request->remote_ip = client_address(req->header(), req->remote_endpoint(), options.trust_forwarded_for);
        req->header().for_each_field([&](const restinio::http_header_field_t& field) {
            std::string name = field.name();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request->headers[name] = field.value();
        });
        router.dispatch(*request, [this, req, request, started](Response response) {
            auto builder = req->create_response(status_line(response.status));
            add_answer_fields(builder.header(), response);
            builder.set_body(response.body);
            // Logged before the answer leaves, so a client that has its answer finds the line written.
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            log.write(*request, response, ms);
            builder.done();
        });
        return restinio::request_accepted();
    }

    // A listener on `port` (0: an ephemeral one), not yet opened. `configure` adds the TLS context.
    template <typename Traits, typename Configure>
    std::shared_ptr<restinio::http_server_t<Traits>> make_listener(std::uint16_t port, const Configure& configure) {
        return std::make_shared<restinio::http_server_t<Traits>>(
            restinio::external_io_context(io), [&](auto& settings) {
                settings.address(options.host)
                    .port(port)
                    .protocol(asio::ip::make_address(options.host).is_v6() ? restinio::asio_ns::ip::tcp::v6()
                                                                         : restinio::asio_ns::ip::tcp::v4())
                    .incoming_http_msg_limits(
                        restinio::incoming_http_msg_limits_t{}.max_body_size(options.max_body_bytes))
                    .read_next_http_message_timelimit(options.header_timeout)
                    .handle_request_timeout(std::chrono::seconds(30))
                    .max_pipelined_requests(kPipelinedRequests)
                    .max_parallel_connections(max_connections)
                    .connection_state_listener(events)
                    .acceptor_post_bind_hook([this](asio::ip::tcp::acceptor& acceptor) {
                        listen_fd = acceptor.native_handle();
                        if (bound_port == 0) {
                            bound_port = acceptor.local_endpoint().port();
                            if (options.on_bound) options.on_bound(bound_port);
                        }
                    })
                    .request_handler([this](auto req) { return handle(req); });
                configure(settings);
            });
    }

    template <typename Traits, typename Configure>
    std::uint16_t launch(Configure configure) {
        auto first = make_listener<Traits>(options.port, configure);
        listener = first;
        guard = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
        for (std::size_t i = 0; i < std::max<std::size_t>(1, options.threads); ++i) {
            threads.emplace_back([this] { io.run(); });
        }
        std::promise<void> opened;
        auto opened_future = opened.get_future();
        first->open_async([&opened] { opened.set_value(); },
                          [&opened](std::exception_ptr e) { opened.set_exception(e); });
        try {
            opened_future.get();
        } catch (...) {
            shutdown_threads();
            throw;
        }
        close = [this] {
            std::shared_ptr<restinio::http_server_t<Traits>> current;
            {
                std::lock_guard lock(listeners_mutex);
                current = std::static_pointer_cast<restinio::http_server_t<Traits>>(listener);
            }
            std::promise<void> closed;
            auto f = closed.get_future();
            current->close_async([&closed] { closed.set_value(); }, [&closed](std::exception_ptr) { closed.set_value(); });
            f.wait();
        };
        reopen = [this, configure] {
            std::lock_guard lock(listeners_mutex);
            auto old = std::static_pointer_cast<restinio::http_server_t<Traits>>(listener);
            auto fresh = make_listener<Traits>(bound_port, configure);
            retired.push_back(old);
            listener = fresh;
            listen_fd = -1;
            // The fresh listener binds the port once the old one has let go of it.
            old->close_async(
                [fresh] {
                    fresh->open_async([] {}, [](std::exception_ptr e) {
                        try {
                            std::rethrow_exception(e);
                        } catch (const std::exception& error) {
                            log_error(std::string("cannot open the listener again: ") + error.what());
                        }
                    });
                },
                [](std::exception_ptr) {});
        };
        schedule_listener_check();
        return bound_port;
    }

    // RESTinio gives up an accept that fails (as when descriptors run out) and never accepts on it
    // again. A listener that has connections waiting, is below its connection cap and accepted
    // none since the last check, twice in a row, is replaced by a fresh one on the same port.
    void schedule_listener_check() {
        check_timer.expires_after(options.listener_check_interval);
        check_timer.async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            std::uint64_t accepted = events->accepted;
            bool stalled = connection_waiting(listen_fd) && accepted == last_accepted &&
                           events->open < static_cast<std::int64_t>(max_connections);
            last_accepted = accepted;
            stalled_checks = stalled ? stalled_checks + 1 : 0;
            if (stalled_checks >= 2) {
                stalled_checks = 0;
                log_error("the listener stopped accepting connections; opening it again");
                reopen();
            }
            schedule_listener_check();
        });
    }

    void shutdown_threads() {
        guard.reset();
        io.stop();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
        threads.clear();
    }
};

Server::Server(ServerOptions options, const Router& router, const AccessLog& log)
    : impl_(std::make_unique<Impl>(std::move(options), router, log)) {}

Server::~Server() { stop(); }

std::uint16_t Server::start() {
    const auto& o = impl_->options;
    if (o.tls_cert_file.empty() != o.tls_key_file.empty()) {
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    }
    std::size_t open_files = raise_open_file_limit();
    std::size_t reserve = descriptor_reserve(std::max<std::size_t>(1, o.threads));
    impl_->max_connections = o.max_connections ? o.max_connections : std::max<std::size_t>(16, open_files - std::min(open_files, reserve));
    impl_->events = std::make_shared<ConnectionEvents>(
        impl_->log, o.trust_forwarded_for,
        std::make_unique<ClientConnections>(connections_per_client(o, impl_->max_connections)), o.request_timeout);
    if (o.tls_cert_file.empty()) {
        return impl_->launch<PlainTraits>([](auto&) {});
    }
    auto tls_context = [cert = o.tls_cert_file, key = o.tls_key_file] {
        asio::ssl::context tls(asio::ssl::context::tls_server);
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                        asio::ssl::context::single_dh_use);
        tls.use_certificate_chain_file(cert);
        tls.use_private_key_file(key, asio::ssl::context::pem);
        return tls;
    };
    tls_context();  // a certificate that cannot be loaded fails the start, not a later reopening
    return impl_->launch<TlsTraits>([tls_context](auto& settings) { settings.tls_context(tls_context()); });
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->stop_mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    asio::post(impl_->io, [impl = impl_.get()] { impl->check_timer.cancel(); });
    if (impl_->close) impl_->close();
    impl_->shutdown_threads();
    impl_->listener.reset();
    impl_->retired.clear();
    impl_->stopped_promise.set_value();
}

void Server::wait() { impl_->stopped_future.wait(); }

asio::io_context& Server::io() { return impl_->io; }

}  // namespace velmora::http
