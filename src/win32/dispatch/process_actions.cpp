#include "win32/dispatch/action_table.h"
#include "win32/process/own_started.h"
#include "win32/process/process_image.h"
#include "win32/process/processes.h"
#include "win32/process/sessions.h"
#include "win32/process/start_process.h"
#include "win32/process/system_queries.h"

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
