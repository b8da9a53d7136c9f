// The start-up pieces of the entry point that are decisions or steps of
// their own: the helper runs, the server address, the program choice at
// start, the session's first step (prepare) and the exit sequence, which the
// start mutex keeps apart.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace korvel::app {

// Whether a process's raw command line is one of the helper runs
// ("--version", "--enable-side", "--session-worker"), which are no copies of
// the app.
bool helperRun(const std::string& commandLine);

// The address the session connects to: a build with an update key connects
// only to its built-in service (logging "--server %s ignored: ..." when the
// option asked for another).
std::string effectiveServer(const std::string& option, const std::string& builtIn, const std::string& updateKey);

// Where the program choice at start looks.
struct ProgramSources {
  std::function<std::vector<std::string>()> discover;                 // the installed programs
  std::function<std::string(const std::string& dir)> flexiTarget;     // "flexi:" and the kept address, or ""
  std::function<std::string(const std::vector<std::string>& found, const std::string& saved)> choose;
  std::function<std::string(const std::string& path)> uncPath;        // a mapped drive's path as its share's
};

struct ProgramChoice {
  std::string chosen;
  std::vector<std::string> found;
};

// The program at start: --exe (in UNC form, taken as it is) or the choice
// among the found ones and the kept "program.txt"; a chosen program that is
// not found is added to the list.
ProgramChoice program(const std::string& dir, const std::string& saved, const std::string& exe,
                      const ProgramSources& sources);

// A count of tasks to wait for (the update loop).
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// What the entry point shares with the session's first step and the exit.
struct AppContext {
  std::stop_source stop;  // the app context
  std::mutex startMu;     // keeps prepare's steps and the exit's Close apart
  WaitGroup updates;      // the update loop
};

struct PrepareSteps {
  std::function<ProgramChoice()> program;
  std::function<void(const std::vector<std::string>& found, const std::string& chosen)> setPrograms;
  std::function<void(const ProgramChoice&)> logChoice;
  std::function<void()> sideLoad;    // unset: no assistant's desktop
  std::function<void()> mrpCleanup;  // unset: nothing is done
};

// The first step of the session: choose the program and load what depends on
// it, unless the app is ending.
void prepare(AppContext& app, const PrepareSteps& steps);

// The exit: the app context ends, the update loop is awaited, then the
// assistant's desktop is let go under the start mutex.
void exitSequence(AppContext& app, const std::function<void()>& closeSide);

// Starts loop (the update loop) as a task counted by the wait group.
void windowOpened(AppContext& app, std::function<void(std::stop_token)> loop);

// The line logged once the program is chosen.
std::string choiceLine(const std::string& version, const std::string& keyKind, const ProgramChoice& c,
                       const std::string& server);

}  // namespace korvel::app
