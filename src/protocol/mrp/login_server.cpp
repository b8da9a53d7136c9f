/*
 * Compares the server in a sign-in window's title with the kept one by bringing both to one form
 * through mrpServerName.
 */
#include "protocol/mrp/login_server.h"

#include <algorithm>

#include "core/ascii.h"

namespace korvel::protocol {

std::string mrpServerName(std::string_view server) {
  std::string s = core::LowerASCII(std::string(core::TrimSpaceASCII(server)));
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.resize(slash);
  // "[::1]:3050/db" is by now "[::1]:3050", gives "::1" here and ends as "localhost"; an unclosed
  // bracket gives "". Without brackets, only a single colon marks a port, so a bare IPv6 address
  // stays whole.
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    s = close == std::string::npos ? "" : s.substr(1, close - 1);
  } else if (std::count(s.begin(), s.end(), ':') == 1) {
    s.resize(s.find(':'));
  }
  if (s == "127.0.0.1" || s == "::1") s = "localhost";
  return s;
}

bool MRPLoginServer(std::string_view title, std::string_view server) {
  auto open = title.find('[');
  if (open == std::string_view::npos) return false;
  auto close = title.rfind(']');
  if (close == std::string_view::npos || close < open) return false;
  std::string named = mrpServerName(title.substr(open + 1, close - open - 1));
  return !named.empty() && named == mrpServerName(server);
}

}  // namespace korvel::protocol
