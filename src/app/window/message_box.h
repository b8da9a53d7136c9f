// The app's message box.
#pragma once

#include <string>

namespace korvel::app {

// A message box without owner, captioned "Korvel", with the information icon
// and one OK button. Blocks the calling thread until the user closes it.
void message(const std::string& text);

}  // namespace korvel::app
