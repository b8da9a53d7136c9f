// The page's setup of MRP-K/S's automatic service: the port and the approved
// read groups from the page, the service's MRP user and secret key from the
// credential prompt, a test read through the encrypted API, a refusal of a
// service that also answers unencrypted requests, and the API kept in the
// login "mrp" beside the command-line connection. Port 0 removes the API.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/connectors/mrp/mrp_login.h"
#include "protocol/login.h"

namespace korvel::app {

class Client;

using MRPAPIPicker = std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)>;

// The page's "mrpapi" request: lang, the setup's JSON, the prompt's owner.
// Runs on a task of its own; talks to the user through message boxes only.
void mrpAPILogin(Client& c, const std::string& lang, const std::string& setup, HWND parent);
// Keeps the API fields of login in the kept login "mrp" when its connection
// and password are still the ones the dialog started from, and reports it.
void mrpSave(Client& c, const protocol::Login& login, const MRPAPIPicker& pick);

}  // namespace korvel::app
