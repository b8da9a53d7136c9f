// Paths on mapped network drives in the share's own form, so that a program
// started from "P:\Pohoda\Pohoda.exe" compares equal to the same program
// reached as "\\server\share\Pohoda\Pohoda.exe".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::win32 {

// The path with a mapped network drive replaced by its UNC name; any other
// path, or one whose mapping cannot be read, comes back unchanged.
std::string UNCPath(const std::string& path);

// The rule behind UNCPath once the drive's remote name is known: the remote
// name without trailing backslashes, followed by the path from the backslash
// after the colon; nothing when the remote name is no UNC name.
std::optional<std::string> uncJoin(std::string_view path, std::wstring_view remoteName);

}  // namespace korvel::win32
