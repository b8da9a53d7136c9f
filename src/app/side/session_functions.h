// The questions the assistant's desktop asks Windows about sessions, as a
// table of functions: the product uses Windows' own, and a test can put a
// session world of its own behind them (a system without child sessions
// cannot answer them otherwise).
#pragma once

#include <cstdint>
#include <functional>

namespace korvel::app {

struct SessionFunctions {
  // The Windows session of a process; false when it cannot be read.
  std::function<bool(std::uint32_t pid, std::uint32_t& session)> sessionOf;
};

// The table in use; Windows' functions unless a test replaced them.
SessionFunctions& sessionFunctions();
// Windows' own functions.
SessionFunctions windowsSessionFunctions();

// sessionOf through the table.
bool sessionOf(std::uint32_t pid, std::uint32_t& session);

}  // namespace korvel::app
