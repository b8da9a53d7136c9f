#include "win32/action_table.h"

namespace korvel::win32 {

void AddProcessActions(FnMap&) {}

}  // namespace korvel::win32
