/*
 * Builds each line in full before taking the mutex, then passes it under that mutex to the
 * installed sink, or to standard error while none is set. The same mutex guards replacing the
 * sink, so a sink is never swapped during a call, and a sink must not log itself, as the mutex is
 * not recursive.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace korvel::core {

namespace {
std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

std::string LogLine(const LocalTime& t, std::string_view msg) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string line = stamp;
  line.append(msg);
  if (msg.empty() || msg.back() != '\n') line += '\n';
  return line;
}

LocalTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  // tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void SetLogSink(LogSink s) {
  std::lock_guard lock(sinkMu());
  sink() = std::move(s);
}

void Log(std::string_view message) {
  std::string line = LogLine(LocalNow(), message);
  std::lock_guard lock(sinkMu());
  if (sink()) {
    sink()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace korvel::core
