// The boundary of a function that Windows calls (window procedures,
// enumeration callbacks, COM handlers, WinHTTP's status callback): no C++
// exception may cross it, since the caller's frames are not ours and
// unwinding through them ends the process.
#pragma once

#include <exception>
#include <utility>

#include "core/log.h"

namespace korvel::win32 {

// Runs f; a throw is logged with `where` and answered with false.
template <class F>
bool Contained(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    try {
      core::Logf("%s: %v", where, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      core::Logf("%s: %v", where, "an exception of unknown type");
    } catch (...) {
    }
  }
  return false;
}

}  // namespace korvel::win32
