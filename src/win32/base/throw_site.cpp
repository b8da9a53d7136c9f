// Every C++ throw passes here first (the link option --wrap=__cxa_throw
// sends the runtime's throw to this function), so that a catch far above
// can still log where the exception came from. Nothing references this file
// without that option, so a program linked without it simply has no throw
// sites.
#include <typeinfo>

#include "win32/base/stack_trace.h"

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  korvel::win32::NoteThrowSite();
  __real___cxa_throw(object, type, destroy);
}
}
