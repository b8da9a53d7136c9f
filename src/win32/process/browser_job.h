// The assistant's browser: on the assistant's own desktop the ONIX program's
// processes, and everything they start, go into one job whose completion
// port reports each new process. A new top-level Chrome or Edge with a web
// address is ended and the address opened again in a private window with the
// assistant's own profile (the "browser" folder of the work folder). Nothing
// of this runs unless SideDesktop is set.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvel::win32 {

// Puts the ONIX processes that already run in this session into the job;
// called once by the worker at its start.
void CatchRunningBrowsers();

// True on the assistant's desktop when path names the ONIX program.
bool sideBrowserProgram(const std::string& path);

// Puts the process into the job (made at the first call); a process already
// caught (same id and creation time) is not assigned again.
core::Error catchBrowsers(HANDLE process);

// Whether the opened process is in the job.
bool inBrowserJob(HANDLE process);

// Looks at one new process of the job and takes a browser over.
void turnBrowser(std::uint32_t pid);

// The image path (UNC form) of the process's parent; "" when unknown.
std::string parentImage(std::uint32_t pid);

// The address a browser was asked to open: the last argument after the
// program whose lower-cased text begins with "http://" or "https://"; ""
// when there is none or the line does not split into two parts or more.
std::wstring browserAddress(const std::wstring& commandLine);

// The arguments the browser is started with in the assistant's profile.
std::vector<std::wstring> browserArgs(const std::string& image, const std::string& profile, const std::wstring& address);

}  // namespace korvel::win32
