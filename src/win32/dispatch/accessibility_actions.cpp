#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddAccessibilityActions(FnMap&) {}

}  // namespace korvel::win32
