#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddImageActions(FnMap&) {}

}  // namespace korvel::win32
