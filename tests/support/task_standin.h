// The tests' side of the stand-in scheduler (tests/standins/task_scheduler):
// its registration as "Schedule.Service" in the test prefix, and the record
// of what it was given and what its runs started.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace korvel::test {

// Registers task_standin.dll (beside the test program) for the current user
// and the machine as the class of "Schedule.Service"; the same for every
// test. Windows' own scheduler class stays registered as it was.
void RegisterTaskStandin();

// Points this process's stand-in (and the programs its tasks start) at a
// record file in dir; clears it again when it goes.
class TaskRecord {
 public:
  explicit TaskRecord(const TempDir& dir);
  ~TaskRecord();
  TaskRecord(const TaskRecord&) = delete;
  TaskRecord& operator=(const TaskRecord&) = delete;

  // The stand-in's "key=value" lines, in order.
  std::vector<std::pair<std::string, std::string>> Lines() const;
  // The value of the last line with key; "<none>" when there is none.
  std::string Last(const std::string& key) const;
  // Every value of key, in order.
  std::vector<std::string> All(const std::string& key) const;
  // What the started program recorded ("arg" lines and "folder"), after
  // waiting for the process pid to end.
  std::vector<std::pair<std::string, std::string>> Started(unsigned pid) const;
  // Forgets the stand-in's lines so far.
  void Clear();

 private:
  std::wstring path_;
};

}  // namespace korvel::test
