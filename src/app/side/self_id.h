// The identity of this build of the program as the app and its worker tell
// each other over the pipe: two copies with the same identity run the same
// executable file.
#pragma once

#include <string>

namespace korvel::app {

// "%s-%d-%d" of version, the executable's size in bytes and its modification
// time in Unix nanoseconds; version alone when the executable cannot be read.
std::string selfID(const std::string& version);

}  // namespace korvel::app
