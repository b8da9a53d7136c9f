#include "core/failure.h"
#include "win32/dispatch.h"

namespace korvel::win32 {

Reply DispatchBatch(const std::string&, const std::vector<core::json::Value>&, const Guard&) {
  core::Fail("Batch is not built in this version of the agent");
}

}  // namespace korvel::win32
