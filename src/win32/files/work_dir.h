// The agent's work folder. Until start-up names the "work" folder of the
// data folder it is the folder of the running executable ("." when that
// cannot be had). Set once at start-up, before any operation runs.
#pragma once

#include <string>

namespace korvel::win32 {

std::string WorkDir();
void SetWorkDir(std::string folder);

}  // namespace korvel::win32
