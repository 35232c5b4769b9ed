#include "http/server.hpp"

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include "log.hpp"

namespace velmora::http {
namespace {

std::string sv(restinio::string_view_t v) { return std::string(v.data(), v.size()); }

std::string client_address(const restinio::request_t& req, bool trust_forwarded_for) {
    if (trust_forwarded_for) {
        auto forwarded = req.header().opt_value_of("X-Forwarded-For");
        if (forwarded) {
            std::string list = sv(*forwarded);
            std::size_t comma = list.rfind(',');
            std::string last = comma == std::string::npos ? list : list.substr(comma + 1);
            while (!last.empty() && last.front() == ' ') last.erase(last.begin());
            while (!last.empty() && last.back() == ' ') last.pop_back();
            if (!last.empty()) return last;
        }
    }
    auto address = req.remote_endpoint().address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

template <typename Traits>
struct Running {
    restinio::http_server_t<Traits> server;
};

}  // namespace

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
    std::function<void()> close;
    std::shared_ptr<void> holder;
    std::mutex stop_mutex;
    bool stopped = false;
    std::promise<void> stopped_promise;
    std::shared_future<void> stopped_future = stopped_promise.get_future().share();

    Impl(ServerOptions o, const Router& r, const AccessLog& l) : options(std::move(o)), router(r), log(l) {}

    restinio::request_handling_status_t handle(const restinio::request_handle_t& req) {
        auto started = std::chrono::steady_clock::now();
        Request request;
        request.method = req->header().method().c_str();
        request.path = sv(req->header().path());
        request.query = sv(req->header().query());
        request.body = req->body();
        request.remote_ip = client_address(*req, options.trust_forwarded_for);
        req->header().for_each_field([&](const restinio::http_header_field_t& field) {
            std::string name = field.name();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = field.value();
        });
        Response response = router.dispatch(request);
        auto builder = req->create_response(restinio::http_status_line_t{
            restinio::http_status_code_t{static_cast<std::uint16_t>(response.status)}, reason(response.status)});
        builder.append_header(restinio::http_field::cache_control, "no-store");
        if (!response.content_type.empty()) builder.append_header(restinio::http_field::content_type, response.content_type);
        for (const auto& [name, value] : response.headers) builder.append_header(name, value);
        builder.set_body(response.body);
        builder.done();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        log.write(request, response, ms);
        return restinio::request_accepted();
    }

    static std::string reason(int status) {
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
            case 503: return "Service Unavailable";
            default: return status >= 500 ? "Internal Server Error" : "Status";
        }
    }

    template <typename Traits, typename Configure>
    std::uint16_t launch(Configure configure) {
        std::promise<std::uint16_t> bound;
        auto bound_future = bound.get_future();
        auto running = std::make_shared<restinio::http_server_t<Traits>>(
            restinio::external_io_context(io), [&](auto& settings) {
                settings.address(options.host)
                    .port(options.port)
                    .protocol(asio::ip::make_address(options.host).is_v6() ? restinio::asio_ns::ip::tcp::v6()
                                                                         : restinio::asio_ns::ip::tcp::v4())
                    .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}.max_body_size(options.max_body_bytes))
                    .read_next_http_message_timelimit(std::chrono::seconds(60))
                    .handle_request_timeout(std::chrono::seconds(30))
                    .acceptor_post_bind_hook([this, &bound](asio::ip::tcp::acceptor& acceptor) {
                        std::uint16_t port = acceptor.local_endpoint().port();
                        if (options.on_bound) options.on_bound(port);
                        bound.set_value(port);
                    })
                    .request_handler([this](auto req) { return handle(req); });
                configure(settings);
            });
        holder = running;
        guard = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
        for (std::size_t i = 0; i < std::max<std::size_t>(1, options.threads); ++i) {
            threads.emplace_back([this] { io.run(); });
        }
        std::promise<void> opened;
        auto opened_future = opened.get_future();
        running->open_async([&opened] { opened.set_value(); },
                            [&opened](std::exception_ptr e) { opened.set_exception(e); });
        try {
            opened_future.get();
        } catch (...) {
            shutdown_threads();
            throw;
        }
        std::weak_ptr<restinio::http_server_t<Traits>> weak = running;
        close = [weak] {
            if (auto s = weak.lock()) {
                std::promise<void> closed;
                auto f = closed.get_future();
                s->close_async([&closed] { closed.set_value(); }, [&closed](std::exception_ptr) { closed.set_value(); });
                f.wait();
            }
        };
        return bound_future.get();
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
    using plain_traits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>;
    using tls_traits = restinio::tls_traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>;
    const auto& o = impl_->options;
    if (o.tls_cert_file.empty() != o.tls_key_file.empty()) {
        throw std::runtime_error("TLS needs both a certificate file and a key file");
    }
    if (o.tls_cert_file.empty()) {
        return impl_->launch<plain_traits>([](auto&) {});
    }
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                    asio::ssl::context::single_dh_use);
    tls.use_certificate_chain_file(o.tls_cert_file);
    tls.use_private_key_file(o.tls_key_file, asio::ssl::context::pem);
    return impl_->launch<tls_traits>([&tls](auto& settings) { settings.tls_context(std::move(tls)); });
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->stop_mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    if (impl_->close) impl_->close();
    impl_->shutdown_threads();
    impl_->holder.reset();
    impl_->stopped_promise.set_value();
}

void Server::wait() { impl_->stopped_future.wait(); }

}  // namespace velmora::http
