// The window under a screen point, seeing through group boxes and plain
// static texts to the control a user means.
#pragma once

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// The operation "WindowAtPoint"; 0 when no window is there.
Handle WindowAtPoint(int x, int y);

}  // namespace korvel::win32
