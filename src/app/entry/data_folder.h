// The per-user data folder %LOCALAPPDATA%\Trindle, which keeps the access
// rights it inherits there.
#pragma once

#include <string>

#include "core/error.h"

namespace korvel::app {

// LOCALAPPDATA joined with "Trindle"; the relative "Trindle" when unset.
std::wstring DataFolderPath();
// Makes a folder with its missing parents.
core::Error MakeFolders(const std::wstring& path);

}  // namespace korvel::app
