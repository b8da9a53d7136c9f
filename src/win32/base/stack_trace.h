// Stack traces for the log: return addresses as module and offset
// ("korvel.exe+0x1a2b3c"), which addr2line turns into source lines.
//
// A C++ exception has unwound its stack by the time a catch runs, so every
// throw on a thread notes its stack first (throw_site.cpp, linked in by
// -Wl,--wrap=__cxa_throw); a catch can then ask where the fault came from.
#pragma once

#include <string>
#include <vector>

namespace korvel::win32 {

// "module+0xoffset" for a code address, or the bare address outside any module.
std::string CodePlace(const void* addr);

// The return addresses of the calling thread, innermost first, without the
// skip innermost frames (this function itself is never listed).
std::vector<void*> CaptureStack(int skip = 0);

// One "  at module+0xoffset" line per address.
std::string StackText(const std::vector<void*>& frames);

// Notes the calling thread's stack as that of the exception being thrown.
void NoteThrowSite();
// Takes the stack that the last throw on this thread noted (empty when none
// was noted since the last take).
std::vector<void*> TakeThrowSite();

}  // namespace korvel::win32
