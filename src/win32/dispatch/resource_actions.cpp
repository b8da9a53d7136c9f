#include "win32/dispatch/action_table.h"
#include "win32/resources/resources.h"

namespace korvel::win32 {

void AddResourceActions(FnMap& fns) {
  fns["WindowMenus"] = Bind(&WindowMenus);
  fns["FileMenus"] = Bind(&FileMenus);
  fns["FileMenuCaptions"] = Bind(&FileMenuCaptions);
  fns["ProgramWords"] = Bind(&ProgramWords);
}

}  // namespace korvel::win32
