#pragma once
// Outgoing mail: SMTP in service, a folder of message files in development and tests.
#include <memory>
#include <string>

#include "config.hpp"

namespace velmora::mail {

struct Message {
    std::string to;
    std::string subject;
    std::string text;
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // Throws std::runtime_error when the mail cannot be handed over.
    virtual void send(const Message& message) = 0;
};

// RFC 5322 text of a message (UTF-8 subject encoded as RFC 2047, body base64).
std::string format_message(const std::string& from, const Message& message, const std::string& message_id);

std::unique_ptr<Mailer> make_mailer(const MailSettings& settings);

// The login code mail: the subject and body in Simplified Chinese, the code on a line of its own.
Message login_code_message(const std::string& to, const std::string& code, std::int64_t ttl_minutes);

}  // namespace velmora::mail
