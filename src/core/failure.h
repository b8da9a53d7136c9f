// Failure: how a desktop operation ends early with a status. It is thrown,
// not returned, and only the dispatcher catches it; its Status, Msg and Code
// become the reply's.
#pragma once

#include <exception>
#include <string>

#include "core/format.h"

namespace korvel::core {

struct Failure : std::exception {
  std::string Status, Msg, Code;
  Failure(std::string status, std::string msg, std::string code = "")
      : Status(std::move(status)), Msg(std::move(msg)), Code(std::move(code)) {}
  const char* what() const noexcept override { return Msg.c_str(); }
};

// Status "error".
template <class... A>
[[noreturn]] void Fail(std::string_view format, const A&... args) {
  throw Failure("error", Format(format, args...));
}
// Status "error" with a code beside it (e.g. "pohoda_busy").
template <class... A>
[[noreturn]] void FailCode(std::string code, std::string_view format, const A&... args) {
  throw Failure("error", Format(format, args...), std::move(code));
}
// Status "blocked".
template <class... A>
[[noreturn]] void Blocked(std::string_view format, const A&... args) {
  throw Failure("blocked", Format(format, args...));
}

}  // namespace korvel::core
