#include "core/format.h"
#include "win32/dispatch.h"

namespace korvel::win32 {

// Until the policy's table is in place no raw message may go.
std::string MessagePolicy(const std::string&, const Args& args) {
  std::uint32_t m = args.size() > 1 && args[1].type() == typeid(std::uint32_t) ? std::any_cast<std::uint32_t>(args[1]) : 0;
  return core::Format("policy: message 0x%04X is not allowed", m);
}

}  // namespace korvel::win32
