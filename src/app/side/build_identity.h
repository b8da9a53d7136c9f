// Who a copy of the agent is, as the app and its worker tell each other:
// the build text with the executable's size and modification time, so that
// two builds with the same version text still differ.
#pragma once

#include <string>

namespace korvel::app {

// "%s-%d-%d" of version, this executable's size in bytes and its
// modification time in Unix nanoseconds; version alone when the executable
// cannot be read.
std::string selfID(const std::string& version);
// The same for the executable at path.
std::string buildIdentity(const std::string& version, const std::string& path);

}  // namespace korvel::app
