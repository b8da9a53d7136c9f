// The app window run for the session's Client: the window's callbacks go
// into the Client, the page bridge reaches the Client's parts.
#pragma once

#include <string>

#include "app/session/client.h"
#include "app/window/page_bridge.h"

namespace korvel::app {

// Runs the window with client until the window closes; dataFolder is the
// parent of the guard's writable "work" folder.
void RunWindow(Client& client, const std::wstring& dataFolder);

// The page bridge's reach into the Client.
PageActions pageActions(Client& client);

// The assistant's desktop's reports: the "side" message through Send.
void sideReport(Client& client, const std::string& state, const std::string& why, std::int32_t gen);

}  // namespace korvel::app
