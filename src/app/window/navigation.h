// What the app window's view may show: the app's own status pages and the
// service's "/app" and "/app/enter" pages at the service's origin. Anything
// else is stopped; what the user asked for goes to the Windows shell.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "win32/webview/webview2_host.h"

namespace korvel::app {

// The origin of the service's pages from its WebSocket address: "https" for
// "wss", else "http"; the host lower-cased, without the default port. ""
// when the address does not parse.
std::string ServerOrigin(const std::string& server);

// Whether the view may go to address; byUser: the user started the navigation.
bool allowedPage(const std::string& address, const std::string& origin, bool byUser);

// Hands a web or mail address to the shell; other schemes are dropped.
void openOutside(const std::string& uri);

// The address of a navigation or new-window event ("" when none).
std::string argsURI(win32::ComView args);

using OpenOutside = std::function<void(const std::string& uri)>;

// Installs the navigation and new-window handlers on the view. outside
// receives the refused addresses the user asked for.
core::Error limitNavigation(win32::WebViewHost& view, const std::string& origin,
                            OpenOutside outside = openOutside);

}  // namespace korvel::app
