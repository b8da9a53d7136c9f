#include "winclient/side_desktop.h"

#include "win32/input/input.h"

namespace korvel::winclient {

void SetSideDesktop() { win32::SideDesktop = true; }

// The takeover of running browsers comes with the assistant's browser; until
// then there is nothing to take over.
void CatchRunningBrowsers() {}

}  // namespace korvel::winclient
