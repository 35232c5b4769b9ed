/*
 * Finds, by exhaustive matching, every length at which a prefix of the input is one whole HTTP/1.x
 * request. Grammar rules are closures from a start place to the set of every place a match can
 * end, built from byte and literal tests and combined by sequence, choice and repetition. The head
 * grammar yields candidate head ends. Each candidate's lines are then split again to apply the
 * Host and framing rules, and the chosen framing gives either a fixed body length or the ends of a
 * chunked-body match. Rules made by byte and lit hold a pointer to their Matcher, so the Matcher
 * must outlive them.
 */
#include "reference_grammar.hpp"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::fuzz {
namespace {

using Ends = std::set<std::size_t>;
// A rule answers, from a place in the text, every place where a match of it can end.
using Rule = std::function<Ends(std::size_t)>;

class Matcher {
public:
    // Only a view is kept: the text must outlive the Matcher and every rule it makes.
    explicit Matcher(std::string_view text) : t(text) {}
    std::string_view t;

    // One byte at the place, if it exists and passes the test; past the end no place is answered.
    Rule byte(std::function<bool(unsigned char)> allowed) const {
        return [this, allowed](std::size_t at) -> Ends {
            if (at < t.size() && allowed(static_cast<unsigned char>(t[at]))) return {at + 1};
            return {};
        };
    }
    // substr clamps at the text's end, so a literal running past the end compares unequal and
    // fails.
    Rule lit(std::string s) const {
        return [this, s](std::size_t at) -> Ends {
            if (t.substr(at, s.size()) == s) return {at + s.size()};
            return {};
        };
    }
    // Each rule is applied from every place the earlier ones reached, and the sets merge. For
    // example, seq({DIGIT, DIGIT}) on "12a" from 0 goes {0}, then {1}, then {2}. An empty set
    // stays empty and ends the match.
    static Rule seq(std::vector<Rule> rules) {
        return [rules](std::size_t at) {
            Ends places{at};
            for (const Rule& rule : rules) {
                Ends next;
                for (std::size_t p : places) next.merge(rule(p));
                places = std::move(next);
            }
            return places;
        };
    }
    // The union of each alternative's ends from the same place.
    static Rule alt(std::vector<Rule> rules) {
        return [rules](std::size_t at) {
            Ends places;
            for (const Rule& rule : rules) places.merge(rule(at));
            return places;
        };
    }
    // min to max repetitions (max 0: no bound).
    static Rule rep(Rule rule, std::size_t min = 0, std::size_t max = 0) {
        // This works breadth-first by count, collecting the places reached after at least min
        // rounds. Past min, places already seen are dropped, which ends rules that can match empty
        // text. rep(DIGIT) on "12a" from 0 answers {0, 1, 2}: round 0 adds 0, round 1 adds 1,
        // round 2 adds 2, then nothing new is reached.
        return [rule, min, max](std::size_t at) {
            Ends places{at};
            Ends result;
            std::set<std::size_t> seen;
            for (std::size_t count = 0; !places.empty(); ++count) {
                if (count >= min) result.insert(places.begin(), places.end());
                if (max != 0 && count == max) break;
                Ends next;
                for (std::size_t p : places) next.merge(rule(p));
                if (count >= min) {
                    // Past the minimum only new places matter; the count no longer does.
                    Ends fresh;
                    for (std::size_t p : next) {
                        if (seen.insert(p).second) fresh.insert(p);
                    }
                    next = std::move(fresh);
                }
                places = std::move(next);
            }
            return result;
        };
    }
    // Zero or one match: the place itself plus the rule's ends.
    static Rule opt(Rule rule) { return rep(std::move(rule), 0, 1); }
    // Remembers a rule's answers by place: the same rule is asked again and again from one place.
    static Rule memo(Rule rule) {
        // The cache is shared, so every copy of the returned Rule fills one map. Keying by place
        // alone holds because the text never changes.
        auto answers = std::make_shared<std::map<std::size_t, Ends>>();
        return [rule, answers](std::size_t at) {
            auto it = answers->find(at);
            if (it == answers->end()) it = answers->emplace(at, rule(at)).first;
            return it->second;
        };
    }
};

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hexdig(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_vchar(unsigned char c) { return c >= 0x21 && c <= 0x7e; }
bool is_obs_text(unsigned char c) { return c >= 0x80; }
// The c != 0 test is needed because strchr also finds the terminating NUL, which would make byte 0
// count as a member.
bool is_one_of(unsigned char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }
bool is_tchar(unsigned char c) { return is_alpha(c) || is_digit(c) || is_one_of(c, "!#$%&'*+-.^_`|~"); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // ASCII only: 'A' (65) + 32 gives 'a' (97); bytes above 127 stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal or hexadecimal number's value, or none when it is longer than any text here could hold.
bool small_number(std::string_view digits, int base, std::size_t& value) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 9) return false;
    value = std::stoul(std::string(digits), nullptr, base);
    return true;
}

}  // namespace

std::set<std::size_t> request_lengths(std::string_view input) {
    Matcher m(input);
    // RFC 9110 5.6 and RFC 9112 2.2, 3, 5, 7.1.
    Rule SP = m.lit(" ");
    Rule CRLF = m.lit("\r\n");
    // The body and the chunk lines below keep a strict CRLF.
    Rule line_end = Matcher::alt({CRLF, m.lit("\n")});  // RFC 9112 2.2: a bare LF, in the head only
    Rule DIGIT = m.byte(is_digit);
    Rule HEXDIG = m.byte(is_hexdig);
    Rule OWS = Matcher::rep(m.byte([](unsigned char c) { return c == ' ' || c == '\t'; }));
    Rule BWS = OWS;
    // A token has at least one byte.
    Rule token = Matcher::rep(m.byte(is_tchar), 1);

    // After its first "/" the target takes every visible byte but "#", and bytes past ASCII, as clients
    // send them; what the path and query mean is the router's business.
    Rule target_byte = m.byte([](unsigned char c) { return (is_vchar(c) && c != '#') || is_obs_text(c); });
    Rule origin_form = Matcher::seq({m.lit("/"), Matcher::rep(target_byte)});
    Rule asterisk_form = m.lit("*");
    Rule method = token;
    // Exactly one digit on each side of the dot, so the version is always eight bytes long.
    Rule http_version = Matcher::seq({m.lit("HTTP/"), DIGIT, m.lit("."), DIGIT});
    // This server is no proxy: origin-form, and the asterisk for OPTIONS only.
    Rule request_line = Matcher::seq({Matcher::alt({Matcher::seq({m.lit("OPTIONS"), SP, asterisk_form}),
                                                    Matcher::seq({method, SP, origin_form})}),
                                      SP, http_version});

    Rule field_vchar = m.byte([](unsigned char c) { return is_vchar(c) || is_obs_text(c); });
    // A visible byte, optionally followed by spaces, tabs or visible bytes that end on a visible
    // byte. Content therefore never starts or ends with whitespace, which is left to the OWS
    // around it. The memo matters because field_value's repetition asks this rule again and again
    // from the same places.
    Rule field_content = Matcher::memo(Matcher::seq(
        {field_vchar,
         Matcher::opt(Matcher::seq(
             {Matcher::rep(Matcher::alt({m.byte([](unsigned char c) { return c == ' ' || c == '\t'; }), field_vchar}), 1),
              field_vchar}))}));
    Rule field_value = Matcher::rep(field_content);
    Rule field_name = token;
    Rule field_line = Matcher::seq({field_name, m.lit(":"), OWS, field_value, OWS});
    // Blank lines before the request line are skipped. The head ends after the empty line that
    // follows the fields.
    Rule head = Matcher::seq(
        {Matcher::rep(line_end), request_line, line_end, Matcher::rep(Matcher::seq({field_line, line_end})), line_end});

    // Every visible byte except '"' (0x22) and '\' (0x5c), which end the string or begin a
    // quoted_pair.
    Rule qdtext = m.byte([](unsigned char c) {
        return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c <= 0x7e) ||
               is_obs_text(c);
    });
    Rule quoted_pair = Matcher::seq({m.lit("\\"), m.byte([](unsigned char c) {
                                         return c == '\t' || c == ' ' || is_vchar(c) || is_obs_text(c);
                                     })});
    Rule quoted_string = Matcher::seq({m.lit("\""), Matcher::rep(Matcher::alt({qdtext, quoted_pair})), m.lit("\"")});
    Rule chunk_ext_val = Matcher::alt({token, quoted_string});
    Rule chunk_ext = Matcher::rep(Matcher::seq(
        {BWS, m.lit(";"), BWS, token, Matcher::opt(Matcher::seq({BWS, m.lit("="), BWS, chunk_ext_val}))}));
    Rule chunk_size = Matcher::rep(HEXDIG, 1);
    // chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF, where chunk-data is chunk-size octets (at least one).
    Rule chunk = [&](std::size_t at) {
        Ends ends;
        for (std::size_t size_end : chunk_size(at)) {
            std::size_t size = 0;
            if (!small_number(input.substr(at, size_end - at), 16, size) || size == 0) continue;
            for (std::size_t data : Matcher::seq({Matcher::opt(chunk_ext), CRLF})(size_end)) {
                if (data + size + 2 <= input.size() && input.substr(data + size, 2) == "\r\n") ends.insert(data + size + 2);
            }
        }
        return ends;
    };
    // One or more zeros end the chunks.
    Rule last_chunk = Matcher::seq({Matcher::rep(m.lit("0"), 1), Matcher::opt(chunk_ext), CRLF});
    Rule trailer_section = Matcher::rep(Matcher::seq({field_line, CRLF}));
    Rule chunked_body = Matcher::seq({Matcher::rep(chunk), last_chunk, trailer_section, CRLF});

    std::set<std::size_t> lengths;
    // There is one pass for each place where a grammatical head can end, since a field value may
    // swallow bytes in more than one way.
    for (std::size_t head_end : head(0)) {
        // The fields, line by line: the grammar has just vouched for their shape.
        std::string_view text = input.substr(0, head_end);
        std::vector<std::string_view> lines;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t lf = text.find('\n', at);
            std::string_view line = text.substr(at, lf - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Empty lines are dropped, both the leading blank ones and the closing one, so the
            // first line kept is the request line.
            if (!line.empty()) lines.push_back(line);
            at = lf + 1;
        }
        // The request line ends in the eight-byte version. Byte 5 is the major digit and byte 7
        // the minor, so "HTTP/1.1" needs a Host and "HTTP/1.0" and "HTTP/2.0" do not.
        std::string_view version = lines.front().substr(lines.front().size() - 8);
        bool http_1_0 = version == "HTTP/1.0";
        bool host_required = version[5] == '1' && version[7] != '0';
        std::size_t hosts = 0;
        std::vector<std::string_view> content_lengths;
        std::vector<std::string_view> transfer_encodings;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::size_t colon = lines[i].find(':');
            // Field names match without regard to case. The grammar guarantees every line past the
            // first has a colon.
            std::string name = lower(lines[i].substr(0, colon));
            std::string_view value = trim_ows(lines[i].substr(colon + 1));
            if (name == "content-length") content_lengths.push_back(value);
            if (name == "transfer-encoding") transfer_encodings.push_back(value);
            if (name == "host") ++hosts;
        }
        // RFC 9112 3.2: one Host on HTTP/1.1, never more than one.
        if (hosts > 1 || (host_required && hosts == 0)) continue;
        // RFC 9112 6.1 and 6.3: one framing, never two, and chunked only as the one transfer coding
        // (this server decodes no other) and never on HTTP/1.0.
        if (content_lengths.size() > 1 || transfer_encodings.size() > 1) continue;
        if (!transfer_encodings.empty()) {
            // A Content-Length beside chunked, or any coding on HTTP/1.0, rules this head end out.
            if (!content_lengths.empty() || http_1_0 || lower(transfer_encodings[0]) != "chunked") continue;
            lengths.merge(chunked_body(head_end));
            continue;
        }
        std::size_t length = 0;
        if (!content_lengths.empty()) {
            std::string_view digits = content_lengths[0];
            // Only plain digits count; an empty value or a sign rules this head end out.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
            if (!small_number(digits, 10, length)) continue;
        }
        // An absent length gives zero, so the request ends with its head. A body longer than the
        // input gives no length.
        if (head_end + length <= input.size()) lengths.insert(head_end + length);
    }
    return lengths;
}

}  // namespace velmora::fuzz
