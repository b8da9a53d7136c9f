// The states of the assistant's desktop and the answer of a relayed call
// that is refused, shared by the files of its record.
#pragma once

#include <string>

namespace korvel::app {

inline constexpr char kStarting[] = "starting";
inline constexpr char kReady[] = "ready";
inline constexpr char kBusy[] = "busy";

// A Reply with status "blocked", code "desktop_unavailable" and message.
std::string blockedReply(const std::string& message);

}  // namespace korvel::app
