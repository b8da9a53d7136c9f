// The log: each line is the local date and time and the message, e.g.
// "2026/12/31 11:05:00 start: korvel 4ef6494, build ...". Where the lines go
// is set once at start (the log file, or standard error until then).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/format.h"

namespace korvel::core {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// The line for msg at time t, with the newline added when msg has none.
std::string LogLine(const LocalTime& t, std::string_view msg);
LocalTime LocalNow();

// The sink receives whole lines; it must write each in one piece.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

void Log(std::string_view message);

template <class... A>
void Logf(std::string_view format, const A&... args) {
  Log(Format(format, args...));
}

}  // namespace korvel::core
