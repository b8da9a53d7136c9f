#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddONIXActions(FnMap&) {}

}  // namespace korvel::win32
