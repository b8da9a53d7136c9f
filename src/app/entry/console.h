// Output to the standard streams of a GUI process: present when the caller
// redirected them (the updater's test run reads the version line this way).
#pragma once

#include <string_view>

namespace korvel::app {

void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace korvel::app
