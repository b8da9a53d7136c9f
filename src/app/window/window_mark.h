// The window crash mark "webview-starting" in the data folder: written by the
// app window before it creates its WebView2 view and removed right after,
// so a mark found at the next start means that a window start of a process
// that is gone did not finish.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::app {

// "%d %d": the process id and its creation time in Unix nanoseconds.
std::string windowMark(std::uint32_t pid, std::int64_t createdNs);
// This process's mark.
std::string ownWindowMark();
// Removes dir\webview-starting when it holds exactly mark.
void clearWindowMark(const std::wstring& dir, const std::string& mark);

}  // namespace korvel::app
