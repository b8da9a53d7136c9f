// What the session asks of the connectors that live in the dispatcher's
// hooks: the ONIX API requests of the "ONIXAPI" operation.
#include "app/session/client.h"

#include "app/connectors/onix/onix_exchange.h"
#include "winclient/login_hooks.h"

namespace korvel::app {

void Client::useONIXAPI() {
  winclient::SetONIXAPI([this](const std::string& method, const std::string& path, const std::vector<std::uint8_t>& body,
                               const std::string& conn) { return onixAPIHook(loginMu, LoginDir, method, path, body, conn); });
}

}  // namespace korvel::app
