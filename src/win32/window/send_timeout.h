// The one way the desktop operations send a window message and wait: with a
// time-out per message and SMTO_ABORTIFHUNG, so a hung program fails at once
// and a busy one costs at most the time-out.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// Time-outs per message, by what is read.
inline constexpr std::uint32_t kQuickTextMs = 100;
inline constexpr std::uint32_t kCalmMs = 200;
inline constexpr std::uint32_t kControlTextMs = 300;
inline constexpr std::uint32_t kTreeMs = 500;
inline constexpr std::uint32_t kSetTextMs = 500;
inline constexpr std::uint32_t kCaptureMs = 3000;
// The longest a caller may ask "SendTimeout" or "Responsive" to wait: the
// calm wait's own limit. A longer time-out is refused.
inline constexpr std::uint32_t kMaxMessageWaitMs = 60000;

// The operation "SendTimeout": the message's result and whether the call
// succeeded (false on a time-out or a hung window). Called directly it sends
// any message; as an operation the dispatcher's message policy comes first.
// A time-out above kMaxMessageWaitMs throws a Failure, as does "Responsive"'s.
std::tuple<Handle, bool> SendTimeout(Handle h, std::uint32_t msg, Handle w, Handle l, std::uint32_t ms);
// The operation "Post": PostMessageW.
bool Post(Handle h, std::uint32_t msg, Handle w, Handle l);
// The operation "Responsive": the window answers WM_NULL within ms.
bool Responsive(Handle h, std::uint32_t ms);
// The operation "SetControlText": WM_SETTEXT with 500 ms; the outcome is not
// reported. A text holding a NUL goes out without a text.
void SetControlText(Handle h, std::string text);

}  // namespace korvel::win32
