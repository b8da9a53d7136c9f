#include "winclient/side_desktop.h"

#include "win32/input/input.h"
#include "win32/process/browser_job.h"

namespace korvel::winclient {

void SetSideDesktop() { win32::SideDesktop = true; }

void CatchRunningBrowsers() { win32::CatchRunningBrowsers(); }

}  // namespace korvel::winclient
