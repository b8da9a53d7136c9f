// What the worker on the assistant's own desktop sets up before it serves
// any call: that this process is that worker, and the assistant's browser.
#pragma once

namespace korvel::winclient {

// Marks this process as the worker on the assistant's own desktop: input
// no longer asks whether the session is a Remote Desktop one, and the
// browsers that the ONIX program opens are taken over here.
void SetSideDesktop();

// Once SetSideDesktop has been called (and the work folder set): takes the
// ONIX processes already running in this Windows session, and so the
// browsers they open from now on, into the assistant's browser set. Without
// SetSideDesktop it does nothing.
void CatchRunningBrowsers();

}  // namespace korvel::winclient
