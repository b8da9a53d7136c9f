// What the worker on the assistant's own desktop sets up before it serves
// any call: that this process is that worker, and the assistant's browser.
#pragma once

namespace korvel::winclient {

// Marks this process as the worker on the assistant's own desktop: input
// no longer asks whether the session is a Remote Desktop one.
void SetSideDesktop();

// Once SetSideDesktop has been called (and the work folder set): takes the
// browsers already running in this Windows session into the assistant's
// browser set. Without SetSideDesktop it does nothing.
void CatchRunningBrowsers();

}  // namespace korvel::winclient
