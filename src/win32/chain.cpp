#include "core/failure.h"
#include "win32/dispatch.h"

namespace korvel::win32 {

std::any GuardChain(const std::any&, const Guard&, bool) {
  core::Fail("window chains are not built in this version of the agent");
}

}  // namespace korvel::win32
