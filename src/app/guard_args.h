// Reading an operation's decoded arguments inside the guard. An operation
// that is built gets its arguments in its parameter types; one that is not
// built yet passes them as JSON values, which are decoded here by the same
// rules. Anything else cannot be read and the step is refused.
#pragma once

#include <any>
#include <string>

#include "core/json.h"
#include "win32/action.h"

namespace korvel::app {

template <class T>
bool argAs(const win32::Args& args, std::size_t i, T& out) {
  if (i >= args.size()) return false;
  const std::any& a = args[i];
  if (const T* v = std::any_cast<T>(&a)) {
    out = *v;
    return true;
  }
  if (const core::json::Value* v = std::any_cast<core::json::Value>(&a)) {
    T decoded{};
    if (core::json::Decode(*v, decoded)) return false;
    out = std::move(decoded);
    return true;
  }
  return false;
}

}  // namespace korvel::app
