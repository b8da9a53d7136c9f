#include "win32/accessibility/acc_tree.h"
#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddAccessibilityActions(FnMap& fns) { fns["AccTree"] = Bind(&AccTree); }

}  // namespace korvel::win32
