// The assistant's own desktop as the session sees it: a Windows child
// session where a worker copy of the agent runs calls. What the session, the
// calls and the page need of it are these operations; the desktop itself is
// not built in this version, so a Side never holds a program and answers
// every relayed call with "blocked". Its operations are virtual so that
// tests can stand in for a desktop that is on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "core/error.h"

namespace korvel::app {

class Side {
 public:
  virtual ~Side() = default;

  // Set by the entry point.
  std::string Dir;
  std::string Version;
  std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)> T;
  std::function<void(const std::string& state, const std::string& why, std::int32_t gen)> Report;

  // Restores the desktop's state at start.
  virtual void Load();
  // Lets the desktop go at exit without signing it out.
  virtual void Close();
  // Turns the desktop on or off (the page's switch).
  virtual void Set(bool on);
  // Brings the desktop's window forward.
  virtual void Show();
  // True while the desktop is being opened (the update restart waits).
  virtual bool Opening();
  // Runs a raw call on the desktop's worker; answers the raw JSON of a Reply.
  virtual std::string Do(const std::string& call, std::int32_t gen, const std::string& target,
                 const std::function<bool()>& valid);
  // Whether the desktop holds the program at path.
  virtual bool Holds(const std::string& path);
  // Runs an XML job's command line on the desktop: the exit code, whether
  // the run was late (or its answer never came), and the error. A negative
  // code with late false and an error means nothing was started.
  virtual std::tuple<int, bool, core::Error> RunXML(const std::string& target, const std::string& line,
                                                    const std::string& dir);
  // The desktop's state ("" when child sessions are unsupported), why, and its generation.
  virtual std::tuple<std::string, std::string, std::int32_t> now();
  // Passes now() to send unless the state is "".
  void report(const std::function<void(const std::string&, const std::string&, std::int32_t)>& send);
  // Sets the desktop window's title in the user's language.
  virtual void Retitle();
};

}  // namespace korvel::app
