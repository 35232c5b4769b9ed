/*
 * Builds the RFC 5322 text of a message and delivers it either as a file in an outbox directory or
 * over SMTP with libcurl, as make_mailer picks from the settings. Both mailers go through
 * format_message, which refuses header values with line breaks, dates the message in UTC and
 * encodes the body as quoted-printable. OutboxMailer writes under a temporary name and renames the
 * file into place, while SmtpMailer streams the finished text to curl through a read callback.
 */
#include "mail/mailer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "crypto.hpp"

namespace velmora::mail {
namespace {

// Takes the text between the first '<' and the first '>', so "A <b>" gives "b"; without such a
// pair the whole text is the address.
std::string address_only(const std::string& from) {
    auto open = from.find('<');
    auto close = from.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        return from.substr(open + 1, close - open - 1);
    }
    return from;
}

// Header values must not carry line breaks, or a crafted address could add headers.
void check_header_value(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) throw std::runtime_error("line break in a mail header");
}

class OutboxMailer final : public Mailer {
public:
    OutboxMailer(std::filesystem::path dir, std::string from) : dir_(std::move(dir)), from_(std::move(from)) {
        std::filesystem::create_directories(dir_);
    }

    void send(const Message& message) override {
        // Microseconds since the epoch, zero-padded to 20 digits, so file names sort in the order
        // they were written; the random suffix keeps two sends in one microsecond apart.
        auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        std::string id = crypto::random_token(9);
        std::string name = fmt::format("{:020}-{}.eml", stamp, id);
        // The leading dot and .tmp suffix keep the partial file's name apart from the finished
        // .eml names.
        std::filesystem::path temp = dir_ / ("." + name + ".tmp");
        {
            std::ofstream out(temp, std::ios::binary);
            out << format_message(from_, message, id + "@outbox");
            // A failed write throws before the rename, so no .eml file appears for it.
            if (!out) throw std::runtime_error("cannot write mail into " + dir_.string());
        }
        // Readers see complete files only.
        std::filesystem::rename(temp, dir_ / name);
    }

private:
    std::filesystem::path dir_;
    std::string from_;
};

class SmtpMailer final : public Mailer {
public:
    explicit SmtpMailer(MailSettings settings) : settings_(std::move(settings)) {}

    void send(const Message& message) override {
        std::string text = format_message(settings_.from, message, crypto::random_token(12) + "@velmora");
        CURL* curl = curl_easy_init();
        if (!curl) throw std::runtime_error("cannot start the SMTP client");
        // Upload records how far curl has read into text; it lives in this frame, which outlasts
        // curl_easy_perform.
        struct Upload {
            const std::string* text;
            std::size_t offset = 0;
        } upload{&text};
        // The envelope sender is the bare address in angle brackets, whatever display name
        // settings_.from carries.
        std::string from = std::string("<").append(address_only(settings_.from)).append(">");
        std::string to = std::string("<").append(message.to).append(">");
        curl_slist* recipients = curl_slist_append(nullptr, to.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, settings_.smtp_url.c_str());
        // CURLUSESSL_ALL makes curl fail the transfer rather than send without TLS.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (!settings_.smtp_username.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.smtp_username.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.smtp_password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        // The + turns the captureless lambda into a plain function pointer, as curl's C interface
        // needs. Each call copies at most size*n bytes from the offset, and returning 0 once all
        // the text is sent ends the upload.
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t n, void* user) {
            auto* u = static_cast<Upload*>(user);
            std::size_t left = u->text->size() - u->offset;
            std::size_t count = std::min(left, size * n);
            std::memcpy(buffer, u->text->data() + u->offset, count);
            u->offset += count;
            return count;
        });
        CURLcode rc = curl_easy_perform(curl);
        // Freed before the result is checked, so a failed delivery still releases the handle and
        // the recipient list.
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) throw std::runtime_error(std::string("SMTP delivery failed: ") + curl_easy_strerror(rc));
    }

private:
    MailSettings settings_;
};

// Quoted-printable keeps ASCII (and so the code) readable in the raw message.
std::string quoted_printable(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // line counts the characters on the current output line; put adds a soft break "=" CRLF before
    // a piece would pass 75, so no encoded line exceeds 76 characters with its "=".
    std::size_t line = 0;
    auto put = [&](const std::string& piece) {
        if (line + piece.size() > 75) {
            out += "=\r\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Each LF becomes CRLF and each CR is dropped, so an input CRLF also comes out as one
        // CRLF.
        if (c == '\n') {
            out += "\r\n";
            line = 0;
        } else if (c == '\r') {
            continue;
        } else if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && i + 1 < text.size() && text[i + 1] != '\n')) {
            put(std::string(1, static_cast<char>(c)));
        } else {
            // Every other byte, each byte of a UTF-8 sequence included, becomes '=' and two
            // uppercase hex digits: byte 0xE4 gives "=E4".
            put(std::string{'=', digits[c >> 4], digits[c & 15]});
        }
    }
    // A CRLF is appended whether or not the text already ended with a newline.
    return out + "\r\n";
}

}  // namespace

std::string format_message(const std::string& from, const Message& message, const std::string& message_id) {
    check_header_value(from);
    check_header_value(message.to);
    check_header_value(message.subject);
    // gmtime_r gives UTC, hence the fixed +0000 offset in the format.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string wrapped = quoted_printable(message.text);
    // The subject always goes out as one base64 encoded word in UTF-8; To is wrapped in angle
    // brackets, while From is used as given.
    return fmt::format(
        "Date: {}\r\nFrom: {}\r\nTo: <{}>\r\nMessage-ID: <{}>\r\nSubject: =?UTF-8?B?{}?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n{}",
        date, from, message.to, message_id, crypto::base64(message.subject), wrapped);
}

std::unique_ptr<Mailer> make_mailer(const MailSettings& settings) {
    // An outbox directory takes precedence: with both set, mail goes to files and SMTP is not
    // used.
    if (!settings.outbox_dir.empty()) return std::make_unique<OutboxMailer>(settings.outbox_dir, settings.from);
    if (!settings.smtp_url.empty()) return std::make_unique<SmtpMailer>(settings);
    throw std::runtime_error("no mail delivery configured: set mail.outbox or mail.smtpUrl");
}

Message login_code_message(const std::string& to, const std::string& code, std::int64_t ttl_minutes) {
    return Message{to, "澄舟 Velmora 登录验证码",
                   fmt::format("你的登录验证码是：\n\n{}\n\n{} 分钟内有效。如非本人操作，请忽略此邮件。\n", code,
                               ttl_minutes)};
}

}  // namespace velmora::mail
