#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddResourceActions(FnMap&) {}

}  // namespace korvel::win32
