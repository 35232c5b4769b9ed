/*
 * Checks a link's scheme against a fixed list before handing the link to the shell.
 */
#include "platform/open_url.hpp"

#include <array>
#include <string_view>

#include "os/shell_open.hpp"

namespace platform::win {

Status open_url(const std::string& url) {
  constexpr std::array<std::string_view, 3> accepted = {"https://", "http://", "mailto:"};
  bool allowed = false;
  for (std::string_view prefix : accepted) allowed = allowed || std::string_view(url).starts_with(prefix);
  if (!allowed) return fail("不支持的链接协议");
  if (!os::shell_open(url)) return fail("打开链接失败");
  return {};
}

}  // namespace platform::win
