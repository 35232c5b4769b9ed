#pragma once
// Payment providers: where the buyer pays for a payment session.
#include <memory>
#include <string>

#include "config.hpp"

namespace velmora::providers {

struct CheckoutRequest {
    std::string session_id;
    std::string plan_code;
    std::int64_t amount_minor;
    std::string currency;
};

class PaymentProvider {
public:
    virtual ~PaymentProvider() = default;
    virtual std::string name() const = 0;
    virtual std::string checkout_url(const std::string& base_url, const CheckoutRequest& request) const = 0;
};

// Nothing when no provider is configured.
std::unique_ptr<PaymentProvider> make_payment_provider(const PaymentSettings& settings);

}  // namespace velmora::providers
