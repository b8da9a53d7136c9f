// Window enumeration through one shared collector: Windows calls the
// collector's callbacks on the enumerating thread, so one enumeration at a
// time fills it, under collectMu (not re-entrant: never enumerate while
// holding it).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "win32/dispatch/call_reply.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

extern std::mutex collectMu;

// The visible top-level windows whose process is in pids, top of the Z order
// first; empty when none.
std::vector<Handle> TopWindows(const std::set<std::uint32_t>& pids);
// Every descendant of h, in the order EnumChildWindows walks them, visible or not.
std::vector<Handle> Children(Handle h);
// Every top-level window, for the search of a program's own dialogs.
std::vector<Handle> TopLevelWindows();

// The operations.
std::vector<WinInfo> ChildInfos(Handle h);
std::vector<WinInfo> TopWindowInfos(std::set<std::uint32_t> pids);
Handle TopChild(Handle h);

}  // namespace korvel::win32
