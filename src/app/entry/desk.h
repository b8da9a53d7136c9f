// What a copy of the agent needs to run desktop operations, made alike by
// the app's start-up and by the worker on the assistant's desktop.
#pragma once

#include <string>

#include "app/session/client.h"

namespace korvel::app {

// The work folder "work" of the data folder dir: made (a failure is ignored:
// the operations that use it fail on their own) and set as the agent's
// WorkDir. Answers its path.
std::string useWorkFolder(const std::string& dir);

// The Client's Guard over the work folder (with the document operations'
// final-path test), its Executor (whose thread starts now) and its kept
// logins in the data folder dir.
void deskParts(Client& c, const std::string& work, const std::string& dir);

}  // namespace korvel::app
