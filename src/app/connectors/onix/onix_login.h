// The ONIX API sign-in from the app window: the database and the token in
// the credential prompt, one test read against the API, and the login
// "onixapi" kept (Client::onixAPILogin, Client::forgetONIXAPI).
#pragma once

#include <string>
#include <utility>

#include "app/connectors/onix/onix_exchange.h"

namespace korvel::app {

// The sign-in's test of a token: the probe read of the agendas. ("", 200)
// when the API lists them; else what went wrong and the HTTP status (0
// without an answer).
std::pair<std::string, int> onixCheck(ONIXDeadline deadline, const std::string& base, const std::string& database,
                                      const std::string& token);

}  // namespace korvel::app
