/*
 * Turns a configured provider name into a PaymentProvider that builds the URL where the buyer pays
 * for a session. The factory returns the development page, a hosted checkout filled in from a URL
 * template, or nothing. Each provider only formats a URL and keeps no state beyond its template.
 */
#include "providers/payment.hpp"

#include <stdexcept>

#include "http/message.hpp"

namespace velmora::providers {
namespace {

// The development checkout page of this server, which marks the session paid.
class DevCheckout final : public PaymentProvider {
public:
    std::string name() const override { return "dev"; }
    std::string checkout_url(const std::string& base_url, const CheckoutRequest& r) const override {
        return base_url + "/dev/checkout/" + http::url_encode(r.session_id);
    }
};

// A hosted checkout of a payment company; it reports payments through the signed notification.
class HostedCheckout final : public PaymentProvider {
public:
    explicit HostedCheckout(std::string tmpl) : template_(std::move(tmpl)) {}
    std::string name() const override { return "hosted"; }
    std::string checkout_url(const std::string&, const CheckoutRequest& r) const override {
        std::string out = template_;
        auto replace = [&](const std::string& key, const std::string& value) {
            // Each search resumes just past the inserted value, so a value that itself contains
            // the key is not replaced again. For example, "{currency}" found at 10 and replaced by
            // "EUR" makes the next search start at 13.
            for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size())) {
                out.replace(at, key.size(), value);
            }
        };
        replace("{sessionId}", http::url_encode(r.session_id));
        replace("{planCode}", http::url_encode(r.plan_code));
        // The amount is a plain integer in minor units, so it needs no encoding; the text fields
        // are URL-encoded before they go into the template.
        replace("{amountMinor}", std::to_string(r.amount_minor));
        replace("{currency}", http::url_encode(r.currency));
        return out;
    }

private:
    std::string template_;
};

}  // namespace

std::unique_ptr<PaymentProvider> make_payment_provider(const PaymentSettings& settings) {
    if (settings.provider.empty()) return nullptr;
    if (settings.provider == "dev") return std::make_unique<DevCheckout>();
    if (settings.provider == "hosted") return std::make_unique<HostedCheckout>(settings.checkout_url_template);
    // An unknown name throws rather than returning nothing, so a misspelt provider is never
    // mistaken for no provider; only an empty name means none.
    throw std::runtime_error("unknown payment provider " + settings.provider);
}

}  // namespace velmora::providers
