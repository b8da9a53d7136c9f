// The worker: a second copy of the agent that the app starts inside its
// child session ("--session-worker --session N"). It has no window and no
// service connection; it serves the pipe of its session and runs there, on
// the assistant's desktop, the desktop calls, POHODA/PAMICA XML runs and
// MRP-K/S command-line runs that the app relays, with a Guard, Executor and
// Client of its own, asking the app before each guarded step whether the
// call is still wanted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/session/client.h"
#include "app/side/pipe_msg.h"
#include "core/error.h"
#include "protocol/mrp/request.h"
#include "win32/dispatch/action.h"
#include "win32/pipe/pipe.h"

namespace korvel::app {

// Runs the worker of the child session `session` with the data folder dir
// until accepting a connection fails; a worker that may not run here
// returns why at once.
core::Error RunSideWorker(const std::string& dir, const std::string& version, std::uint32_t session);

// The parent session of the mark of dir: known only when the mark can be
// read and its app still runs in its parent session.
bool sideParent(const std::string& dir, std::uint32_t& parent);

// The checks before the worker listens, in order: this process is in
// session (not 0), an app of the mark runs in another session, and the
// user's SID can be read (given in sid).
core::Error workerMayRun(const std::string& dir, std::uint32_t session, std::string& sid);

// The access list of the worker's pipe: protected, full access for the user
// of sid and for SYSTEM only.
std::wstring userOnly(const std::string& sid);

// Whether the client of conn is the app of the mark of dir, alive in its
// parent session; pid is the client's process (0 when it cannot be read).
bool fromApp(const std::string& dir, const win32::PipeConn& conn, std::uint32_t& pid);

// What the connections of one worker share.
struct sideWorker {
  std::string dir;             // the data folder
  std::string id;              // this build's identity (selfID)
  std::uint32_t session = 0;   // the child session served
  std::shared_ptr<Client> client;  // its Guard, Executor and kept logins
  // Ends the process after a quit was answered.
  std::function<void()> exit;
  // The program lock: the program that the last call named.
  std::mutex programMu;
  std::string program;
  // Connections being served.
  std::atomic<int> serving{0};
};

// Connections served at once at most; a client beyond them is closed at
// once (each one holds a task and its read buffer).
inline constexpr int kMaxSideConns = 256;
// The longest first message taken from a client that is not the app: it
// may only say hello.
inline constexpr std::size_t kMaxStrangerMsg = 4096;

// Serves one connection: one request and its answer; the connection is
// closed at the end.
void serveSideConn(sideWorker& w, win32::PipeConn conn);

// The guard callback of a relayed call: asks the app over conn before each
// guarded step; the app's go lets the worker's Guard decide, anything else
// is ErrDesktopChanged.
win32::Guard workerGuard(sideWorker& w, win32::PipeConn& conn, sideReader& reader);

// An XML run of POHODA or PAMICA (5 minutes at most): the answer's code,
// late and err.
sideMsg runXMLProgram(Client& c, const std::string& exe, const std::string& line, const std::string& dir);

// An MRP-K/S command-line run with the kept connection, which must still be
// the one the request names: the answer's reply and err.
sideMsg runMRPHere(Client& c, const std::string& exe, const protocol::MRPRequest& req);

}  // namespace korvel::app
