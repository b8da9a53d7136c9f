// Waiting until a program has finished redrawing: its top windows stop
// changing and its main window answers messages again.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "win32/dispatch/call_reply.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

struct CalmLook {
  std::string signature;  // kept windows' handles in lower-case hex, each followed by a comma
  Handle main = 0;        // the largest kept window that is no standard dialog
};

// The rule of one look over the windows as enumerated.
CalmLook calmSignature(const std::vector<WinInfo>& windows);
// One look at the visible top windows of the processes.
CalmLook calmLook(const std::set<std::uint32_t>& pids);

// The operation "WaitCalm": whether the windows came to rest within ms (at most 60 s).
bool WaitCalm(std::set<std::uint32_t> pids, int ms);
// The operation "Pause": sleeps ms, at most 2 s.
void Pause(int ms);

}  // namespace korvel::win32
