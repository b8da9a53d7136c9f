#include "win32/database/database.h"
#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

void AddDatabaseActions(FnMap& fns) {
  fns["DBOpen"] = Bind(&DBOpen);
  fns["DBClose"] = Bind(&DBClose);
  fns["DBQuery"] = Bind(&DBQuery);
  fns["DBTables"] = Bind(&DBTables);
}

}  // namespace korvel::win32
