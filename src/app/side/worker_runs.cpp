// The program runs the app relays to the worker: a POHODA/PAMICA XML job's
// command line, and an MRP-K/S command-line run with the kept connection.
#include <chrono>

#include "app/connectors/mrp/mrp_message.h"
#include "app/connectors/mrp/runner.h"
#include "app/guard/paths.h"
#include "app/side/worker.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/wipe.h"
#include "protocol/mrp/outcome.h"
#include "win32/process/run_program.h"

namespace korvel::app {

namespace {

// The file name of an absolute path equals one of names, letter case aside.
// Windows reads a path only up to a NUL: one with a NUL would start another
// program than the name says.
bool programOf(const std::string& exe, std::initializer_list<const char*> names) {
  if (!isAbs(exe) || exe.find('\0') != std::string::npos) return false;
  std::string file = fileNameOf(exe);
  for (const char* name : names)
    if (core::EqualFoldASCII(file, name)) return true;
  return false;
}

}  // namespace

sideMsg runXMLProgram(Client& c, const std::string& exe, const std::string& line, const std::string& dir) {
  sideMsg answer;
  if (!programOf(exe, {"pamica.exe", "pohoda.exe", "stwpam.exe"})) {
    answer.Err = "XML works only with POHODA and PAMICA";
    return answer;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(c.Timings.xmlLimit);
  auto [code, err] = win32::RunProgram(exe, line, dir, deadline);
  answer.Code = code;
  answer.Late = std::chrono::steady_clock::now() >= deadline;
  if (err) answer.Err = err.Message();
  return answer;
}

sideMsg runMRPHere(Client& c, const std::string& exe, const protocol::MRPRequest& req) {
  sideMsg answer;
  if (!programOf(exe, {"mrpks.exe"})) {
    answer.Err = "MRP-K/S is not the program in use: nothing was done";
    return answer;
  }
  // The app checked the request before relaying it; what reaches the pipe
  // is held to the same rules.
  if (core::Error e = protocol::MRPRequestOK(req)) {
    answer.Err = e.Message();
    return answer;
  }
  protocol::Login login;
  protocol::MRPConn kept;
  bool usable = keptMRPConn(c, login, kept);
  struct Forget {
    protocol::Login& login;
    ~Forget() { core::Wipe(login.Password); }
  } forget{login};
  if (!usable || req.Conn != kept.ID() || req.Rev != kept.Rev()) {
    answer.Err = std::string(protocol::kMRPConnectionChanged);
    return answer;
  }
  protocol::MRPReply reply;
  core::Error err = mrpRun(exe, kept, login.Password, req, reply);
  core::Logf("mrp: %s: %v", req.Command, err);
  answer.Answer = std::move(reply);
  if (core::Error outcome = protocol::mrpOutcome(protocol::MRPChange(req), err)) answer.Err = outcome.Message();
  return answer;
}

}  // namespace korvel::app
