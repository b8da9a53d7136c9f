/*
 * Answers an "mrp" message by running one command against the kept connection. Client::mrp hands
 * the message to mrpAnswer, which turns the reply or error of runMRP into the message sent back.
 * runMRP checks the request, takes the work gate, and then picks one of three roads: the API, the
 * worker on the assistant's own desktop, or mrpRun here. loginMu is held only for short reads and
 * writes of the login, inside the gate; taking the gate while holding loginMu could deadlock with
 * runMRP.
 */
#include "app/connectors/mrp/mrp_message.h"

#include <windows.h>

#include "app/connectors/mrp/api_exchange.h"
#include "app/connectors/mrp/mrp_login.h"
#include "app/connectors/mrp/runner.h"
#include "app/logins/login_store.h"
#include "core/ascii.h"
#include "core/fold.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/mrp/files.h"
#include "protocol/mrp/outcome.h"

namespace korvel::app {

namespace {

// Accepts a drive path or one that starts with two slashes: "C:\Mrp\mrpks.exe" passes, while
// "mrpks.exe" and "C:mrpks.exe" depend on the current folder and fail.
bool absoluteExe(const std::string& p) {
  return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
         (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'));
}

std::string fileName(const std::string& p) {
  std::size_t i = p.find_last_of("\\/");
  return i == std::string::npos ? p : p.substr(i + 1);
}

}  // namespace

// The lock covers the load alone; the checks work on the caller's copy. On false, login and kept
// are still filled in and must not be used for a run.
bool keptMRPConn(Client& c, protocol::Login& login, protocol::MRPConn& kept) {
  login = {};
  {
    std::lock_guard lock(c.loginMu);
    // A copy that keeps no logins has no connection either.
    if (!c.LoginDir.empty()) login = LoadLogin(c.LoginDir, "mrp");
  }
  kept = mrpConn(login);
  return !kept.Check() && core::RuneCount(login.Password) >= 8;
}

core::Error runMRP(Client& c, const Conn& conn, const protocol::Msg& msg, protocol::MRPReply& reply) {
  reply = {};
  protocol::MRPRequest req;
  if (core::json::Unmarshal(msg.Text, req)) return core::Error::New("not a request");
  if (core::Error e = protocol::MRPRequestOK(req)) return e;
  // Tells a change from an export; it later selects the outcome rules and keeps changes out of the
  // refusal list.
  bool import = protocol::MRPChange(req);

  c.work.Lock();
  // Declared right after the lock, so every return below records the time of the call and then
  // opens the gate.
  struct Gate {
    Client& c;
    ~Gate() {
      c.lastCall.store(c.now());
      c.work.Unlock();
    }
  } gate{c};
  // The connection may have ended while this call waited for the gate; its command must not run
  // then.
  if (core::Error e = c.ended(conn)) return e;
  c.lastCall.store(c.now());

  auto [exe, product] = c.Guard ? c.Guard->Target() : std::pair<std::string, std::string>{};
  if (product != "mrp" || !core::EqualFoldASCII(fileName(exe), "mrpks.exe") || !absoluteExe(exe))
    return core::Error::New("MRP-K/S is not the program in use");
  // The service may name the program it expects. The comparison ignores case, and an empty name
  // skips it.
  if (!msg.Exe.empty() && core::LowerText(msg.Exe) != core::LowerText(exe))
    return core::Error::New("the program in use changed before the command started");

  protocol::Login login;
  protocol::MRPConn kept;
  if (!keptMRPConn(c, login, kept))
    return core::Error::New("no MRP-K/S connection is kept: the user enters it in the Korvel app's window");
  // A request made for an earlier connection is refused here, so it cannot run against a database
  // or user entered since.
  if (req.Conn != kept.ID() || req.Rev != kept.Rev()) return core::Error::New(std::string(protocol::kMRPConnectionChanged));

  // The API road returns here, past the command-line profile, the desktop worker and the refusal
  // note at the end.
  if (req.API) {
    core::Error e = mrpAPIRun(kept, login.Password, login.APIKey, login.MRPDenied, req, reply);
    core::Logf("mrp api: %s: %v", req.Command, e);
    return e;
  }
  if (protocol::MRPProfileCommands().count(req.Command) && kept.Profile(req.Command).empty())
    return core::Errorf("no command line profile is named for %s in the Korvel app's window; nothing was done",
                        req.Command);
  core::Error err;
  if (c.Side && c.Side->Holds(exe)) {
    // The worker applies the outcome rules on its side.
    err = c.Side->RunMRP(exe, req, reply);
    // Tests for the prefix: rfind from position 0 matches only at the start of the text. The
    // advice is added because the assistant's own window may hold the missing seat.
    if (err && err.Message().rfind("no_seat:", 0) == 0)
      err = core::Errorf("%s. The assistant's own MRP-K/S window on its own desktop takes one seat while it runs: "
                         "turning the assistant's own desktop off in the Korvel app closes it",
                         err.Message());
  } else {
    err = protocol::mrpOutcome(import, mrpRun(exe, kept, login.Password, req, reply));
  }
  core::Logf("mrp: %s: %v", req.Command, err);

  // Only an export that ran can teach something about rights. Result 3 or a file with "<MRPKSData"
  // in it is passed on; a result 0 without such a file leaves the list alone.
  if (!err && !import) {
    protocol::MRPResult parsed;
    std::string_view result(reinterpret_cast<const char*>(reply.Result.data()), reply.Result.size());
    if (!protocol::ParseMRPResult(result, req.Command, parsed)) {
      bool list = false;
      for (const protocol::MRPFile& f : reply.Files)
        if (std::string_view(reinterpret_cast<const char*>(f.Data.data()), f.Data.size()).find("<MRPKSData") !=
            std::string_view::npos)
          list = true;
      if (parsed.Result == 3 || list) mrpDenyNote(c, kept, req.Command, parsed.Result);
    }
  }
  return err;
}

void mrpDenyNote(Client& c, const protocol::MRPConn& conn, const std::string& command, int result) {
  if (c.LoginDir.empty()) return;
  std::lock_guard lock(c.loginMu);
  protocol::Login login = LoadLogin(c.LoginDir, "mrp");
  // The login is read again, since the user may have signed in elsewhere or logged out during the
  // run. The refusal of one connection must not be stored in another's login.
  if (mrpConn(login).ID() != conn.ID()) return;
  std::vector<std::string> list = protocol::MRPDenyUpdate(login.MRPDenied, protocol::MRPDeniedKey(conn, command), result);
  // An unchanged list is not written, which spares a save on most repeated exports.
  if (list == login.MRPDenied) return;
  login.MRPDenied = std::move(list);
  if (core::Error e = SaveLogin(c.LoginDir, "mrp", login))
    core::Logf("mrp: the refusal of %s could not be kept: %v", command, e);
}

protocol::Msg mrpAnswer(Client& c, const Conn& conn, const protocol::Msg& msg) {
  protocol::Msg answer;
  answer.Type = "mrpreply";
  answer.Seq = msg.Seq;
  protocol::MRPReply reply;
  if (core::Error e = runMRP(c, conn, msg, reply)) answer.Err = e.Message();
  else answer.Text = core::json::Marshal(reply);
  return answer;
}

void Client::mrp(const Conn& conn, const protocol::Msg& msg) { sendOn(conn, mrpAnswer(*this, conn, msg)); }

// Run folders are normally deleted by mrpRun itself, but an app that was ended by force leaves
// them, perhaps with a command file that holds the password. The gate keeps a new run from using
// the folder meanwhile.
void Client::MRPCleanupAtStart() {
  work.Lock();
  std::string base;
  if (!mrpBase(base) && ::GetFileAttributesW(core::Widen(base).c_str()) != INVALID_FILE_ATTRIBUTES)
    if (core::Error e = mrpCleanup(base)) core::Logf("mrp: %v", e);
  work.Unlock();
}

}  // namespace korvel::app
