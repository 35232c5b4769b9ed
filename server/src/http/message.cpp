/*
 * Implements Request's getters, Response's factories and the URL and form codecs. The getters
 * return copies, or std::nullopt when the value is absent. percent_decode serves both query
 * strings (where "+" is a space) and paths.
 */
#include "http/message.hpp"

#include <cctype>

namespace velmora::http {

std::optional<std::string> Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::query_param(const std::string& name) const {
    // The whole query is parsed on every call. For a repeated name the first value is returned,
    // because parse_form keeps it.
    auto form = parse_form(query);
    auto it = form.find(name);
    if (it == form.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::bearer() const {
    auto value = header("authorization");
    // The seven bytes are "Bearer " with its space, matched in any case, so a value of seven bytes
    // or fewer has no token. Spaces around the token are trimmed: "bearer  abc " gives "abc".
    if (!value || value->size() <= 7) return std::nullopt;
    std::string scheme = value->substr(0, 7);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ") return std::nullopt;
    std::string token = value->substr(7);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (token.empty()) return std::nullopt;
    return token;
}

Response Response::json(int status, const nlohmann::json& value) {
    // Compact output; invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
    return Response{status, "application/json; charset=utf-8", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

Response Response::error(int status, const std::string& code, const std::string& message) {
    nlohmann::json body{{"error", {{"code", code}}}};
    // error(404, "not_found") gives {"error":{"code":"not_found"}}, with no message key.
    if (!message.empty()) body["error"]["message"] = message;
    return json(status, body);
}

Response Response::no_content() { return Response{204, {}, {}, {}}; }

Response Response::html(int status, std::string page) {
    return Response{status, "text/html; charset=utf-8", std::move(page), {}};
}

Response Response::text(int status, std::string body) {
    return Response{status, "text/plain; charset=utf-8", std::move(body), {}};
}

Response Response::redirect(const std::string& location) {
    Response r{302, {}, {}, {}};
    r.headers.emplace_back("Location", location);
    return r;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string url_decode(const std::string& text) { return percent_decode(text, true); }
std::string url_decode_path(const std::string& text) { return percent_decode(text, false); }

std::string percent_decode(const std::string& text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Only a '%' followed by two hex digits becomes a byte, such as "%41" to "A", and i
            // skips the digits. "%4" and "%G1" are copied unchanged.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string url_encode(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only letters, digits and "-_.~" pass through. Every other byte, UTF-8 bytes included,
        // becomes upper-case %XX, so a space gives "%20".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return out;
}

std::map<std::string, std::string> parse_form(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // Using <= lets an empty last piece end the loop. Empty pieces are skipped, so "a=1&&b" gives
    // a="1" and b="", and an empty text gives an empty map. emplace keeps the first value of a
    // repeated key.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string key = url_decode(piece.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : url_decode(piece.substr(eq + 1));
            out.emplace(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return out;
}

// All five characters are escaped, so the result can go inside text or inside single- or
// double-quoted attributes.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace velmora::http
