// Window chains: a window and its parents, as "PointChain" and "FocusChain"
// answer them; the dispatcher has every window of a chain passed by the
// guard before it leaves the agent (GuardChain in dispatch.h).
#pragma once

#include <tuple>

#include "win32/dispatch/call_reply.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

// At most this many windows: the window and 7 of its parents.
inline constexpr std::size_t kMaxChain = 8;

// The chain of h; absent for h 0.
WindowChain chainOf(Handle h);
std::tuple<Handle, WindowChain> PointChain(int x, int y);
std::tuple<Handle, bool, WindowChain> FocusChain();

}  // namespace korvel::win32
