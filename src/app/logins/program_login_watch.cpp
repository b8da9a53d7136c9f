#include "app/session/client.h"

namespace korvel::app {

void Client::watchProgramLogin(std::stop_token) {}

}  // namespace korvel::app
