/*
 * Keeps only the arguments written as a registered scheme then a colon, and returns them as one
 * compact JSON array, or nothing.
 */
#include "opened_links.hpp"

#include <nlohmann/json.hpp>

#include "build_context.hpp"

std::optional<std::string> opened_links_payload(const std::vector<std::string>& args) {
  nlohmann::json urls = nlohmann::json::array();
  for (const std::string& arg : args) {
    for (std::string_view scheme : build_context::deep_link_schemes) {
      // The size test keeps arg[scheme.size()] in range, so "x:" matches scheme "x" but a bare "x"
      // never does.
      if (arg.size() > scheme.size() && arg.compare(0, scheme.size(), scheme) == 0 && arg[scheme.size()] == ':') {
        urls.push_back(arg);
      }
    }
  }
  if (urls.empty()) return std::nullopt;
  return urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
