#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddLoginActions(FnMap&) {}

}  // namespace korvel::win32
