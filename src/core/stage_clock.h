// Stage times of calls, for the benchmark's split of a call's road (read,
// admitted, taken by the executor, guarded, run, dispatched, encoded,
// written). Off unless the process starts with KORVEL_PROFILE naming a
// file; then each call's times are appended to it as one line:
// "seq t0 t1 ... t7" in nanoseconds of the steady clock, which all
// processes of the computer share.
#pragma once

#include <cstdint>

namespace korvel::core {

enum Stage : int { kRead, kAdmitted, kPicked, kGuarded, kOperated, kDispatched, kEncoded, kWritten, kStages };

struct StageTimes {
  std::int64_t seq = 0;
  std::int64_t at[kStages] = {};
};

bool ProfilingOn();
std::int64_t SteadyNanos();

// The times of the call this thread works on; null when none.
StageTimes* CurrentStageTimes();

// Makes t (may be null) the current call's times on this thread for the
// scope's life.
class StageScope {
 public:
  explicit StageScope(StageTimes* t);
  ~StageScope();
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;

 private:
  StageTimes* prev_;
};

inline void MarkStage(Stage s) {
  if (StageTimes* t = CurrentStageTimes()) t->at[s] = SteadyNanos();
}

// Appends the line of t to the profile file.
void WriteStageTimes(const StageTimes& t);

}  // namespace korvel::core
