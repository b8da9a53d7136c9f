/*
 * Keeps a per-thread pointer to the current stage times and appends given times to a profile file,
 * which the first use opens once for the whole process. With no file open, writing does nothing.
 */
#include "core/stage_clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace korvel::core {

namespace {

thread_local StageTimes* current = nullptr;

struct ProfileFile {
  std::mutex mu;
  std::FILE* f = nullptr;
  ProfileFile() {
    const char* path = std::getenv("KORVEL_PROFILE");
    if (path && *path) f = std::fopen(path, "ab");
  }
};

ProfileFile& profile() {
  static ProfileFile p;
  return p;
}

}  // namespace

bool ProfilingOn() {
  static const bool on = profile().f != nullptr;
  return on;
}

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StageTimes* CurrentStageTimes() { return current; }

// The earlier pointer is kept, so scopes can nest; they must end in reverse order, on the thread
// that made them.
StageScope::StageScope(StageTimes* t) : prev_(current) { current = t; }
StageScope::~StageScope() { current = prev_; }

void WriteStageTimes(const StageTimes& t) {
  ProfileFile& p = profile();
  if (!p.f) return;
  std::string line = std::to_string(t.seq);
  for (std::int64_t v : t.at) line += " " + std::to_string(v);
  line += "\n";
  // The line is already complete, so the lock covers only the write and flush.
  std::lock_guard lock(p.mu);
  std::fwrite(line.data(), 1, line.size(), p.f);
  std::fflush(p.f);
}

}  // namespace korvel::core
