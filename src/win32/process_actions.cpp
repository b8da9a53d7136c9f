#include "win32/action_table.h"
#include "win32/own_started.h"
#include "win32/process_image.h"
#include "win32/processes.h"
#include "win32/sessions.h"
#include "win32/start_process.h"
#include "win32/system_queries.h"

namespace korvel::win32 {

void AddProcessActions(FnMap& fns) {
  fns["SessionProcesses"] = Bind(&SessionProcesses);
  fns["PinProcesses"] = Bind(&PinProcesses);
  fns["ReleaseProcesses"] = Bind(&ReleaseProcesses);
  fns["ProcessImage"] = Bind(&ProcessImage);
  fns["StartProcess"] = Bind(&StartProcess);
  fns["StartOwnProcess"] = Bind(&StartOwnProcess);
  fns["MySession"] = Bind(&MySession);
  fns["DesktopSession"] = Bind(&DesktopSession);
  fns["VersionLanguage"] = Bind(&VersionLanguage);
  fns["UninstallEntries"] = Bind(&UninstallEntries);
  fns["RegistryInt"] = Bind(&RegistryInt);
  fns["CloseExportView"] = Bind(&CloseExportView);
}

}  // namespace korvel::win32
