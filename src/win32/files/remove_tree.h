// Removing a folder of the agent's own with everything in it.
#pragma once

#include <string>

#include "core/error.h"

namespace korvel::win32 {

// Removes path and everything below it. Links and junctions are removed
// themselves, never followed; read-only files are removed too. Walks with
// a list of its own, so no depth of folders can exhaust the stack. Answers
// the first failure (the rest is still tried); a missing path is no error.
core::Error RemoveTree(const std::string& path);

}  // namespace korvel::win32
