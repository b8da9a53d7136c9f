// What one short life of the agent (the own_start_agent stand-in) answers,
// as JSON on its standard output; the stand-in writes it, the tests read it.
#pragma once

#include <string>
#include <vector>

#include "win32/process/process_record.h"

namespace korvel::test {

struct AgentAnswer {
  win32::Proc proc;
  std::string err;
  std::vector<std::string> log;
  template <class V>
  void Fields(V& v) {
    v("proc", proc);
    v("err", err);
    v("log", log);
  }
};

}  // namespace korvel::test
