// What the session asks of the connectors. These parts of the app are not
// built in this version: no ONIX hook runs.
#include "app/session/client.h"

namespace korvel::app {

void Client::useONIXAPI() {}

}  // namespace korvel::app
