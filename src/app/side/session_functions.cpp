#include "app/side/session_functions.h"

#include <windows.h>

namespace korvel::app {

SessionFunctions windowsSessionFunctions() {
  SessionFunctions f;
  f.sessionOf = [](std::uint32_t pid, std::uint32_t& session) {
    DWORD s = 0;
    if (!::ProcessIdToSessionId(pid, &s)) return false;
    session = s;
    return true;
  };
  return f;
}

SessionFunctions& sessionFunctions() {
  static SessionFunctions table = windowsSessionFunctions();
  return table;
}

bool sessionOf(std::uint32_t pid, std::uint32_t& session) { return sessionFunctions().sessionOf(pid, session); }

}  // namespace korvel::app
