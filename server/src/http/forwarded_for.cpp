/*
 * Scans the lines from the last one, and each line from its last comma, returning the first
 * element that is not blank. For the lines "a, b" and " , ", the second yields nothing and the
 * answer is "b".
 */
#include "http/forwarded_for.hpp"

namespace velmora::http {

std::string last_forwarded_address(const std::vector<std::string_view>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view rest = *line;
        while (!rest.empty()) {
            std::size_t comma = rest.rfind(',');
            std::string_view element = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
            std::size_t first = element.find_first_not_of(" \t");
            if (first != std::string_view::npos) {
                return std::string(element.substr(first, element.find_last_not_of(" \t") + 1 - first));
            }
        }
    }
    return {};
}

}  // namespace velmora::http
