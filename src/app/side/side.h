// The app's record of the assistant's own desktop: a Windows child session
// of this sign-in where a worker copy of the agent runs the calls and program
// runs that the app relays to it. The record holds whether the user turned
// the desktop on, which child session is the app's, the state reported to
// the service, the keeper task that opens and watches the desktop, the
// desktop's window, and the mark file that lets the next start find the
// same child session again.
//
// Lock order: setMu before markMu before mu; sendMu is held while now()
// takes mu. mu is never held across a call to Windows, the window or the
// pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "app/side/desktop_view.h"
#include "app/side/side_clock.h"
#include "core/error.h"
#include "protocol/mrp/request.h"
#include "win32/pipe/pipe.h"

namespace korvel::app {

// What the desktop asks of the world beyond its record, besides the session
// table (sessionFunctions) and the data folder: Windows' and the worker's
// own by default, a test's stand-ins in a test.
struct SideServices {
  // Opens the desktop's window.
  std::function<std::pair<std::shared_ptr<SideViewPort>, core::Error>(const TextChooser& t)> openView;
  // The worker of a session: who it is, and which session it serves.
  std::function<std::tuple<std::string, std::uint32_t, core::Error>(std::uint32_t session)> hello;
  std::function<void(std::uint32_t session)> quitWorker;
  std::function<core::Error(std::uint32_t session, win32::PipeConn& out)> dialWorker;
  // The worker task: started in a session, deleted.
  std::function<core::Error(std::uint32_t session)> startWorker;
  std::function<void()> deleteWorkerTask;
  // Runs this program with args as administrator and waits for it.
  std::function<core::Error(const std::string& args)> elevate;
};
SideServices windowsSideServices();

// The relayed call's answer when the app has no desktop record at all.
std::string noSideReply();

// A reason without its digits: reasons that differ only in session
// numbers, counts or codes are of one kind.
std::string whyKind(const std::string& why);

class Side : public std::enable_shared_from_this<Side> {
 public:
  Side();
  Side(SideServices services, std::shared_ptr<SideClock> clock);
  virtual ~Side() = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  // Set by the entry point before Load.
  std::string Dir;      // the data folder (side.txt, side-session.json)
  std::string Version;  // the build text
  std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)> T;
  std::function<void(const std::string& state, const std::string& why, std::int32_t gen)> Report;

  // At start, before the session connects: restores the owned child session
  // from the mark and the user's choice from side.txt.
  void Load();
  // The page's switch, on a task of its own.
  void Set(bool on);
  // At app exit: lets the desktop go without signing it out.
  void Close();
  // Restores the desktop's window and brings it forward.
  void Show();
  // Sets the window's title anew after a change of language. Virtual, as
  // are the other operations the session and the calls use, so that their
  // tests can stand in for a desktop that is on.
  virtual void Retitle();
  // "" when child sessions are unsupported; while on the live state; else
  // "failed" or "off".
  std::string State();
  // On and "starting" for less than 90 s: the updater does not restart.
  bool Opening();
  // The chosen program's windows belong to the assistant's desktop.
  virtual bool Holds(const std::string& exe);

  // Relays one desktop call to the worker: the JSON of a Reply.
  virtual std::string Do(const std::string& call, std::int32_t gen, const std::string& exe,
                         const std::function<bool()>& valid);
  // Runs an XML job's command line on the desktop: the exit code, whether
  // the run was late (or its answer never came), and the error. Code -1
  // with late false means nothing was started.
  virtual std::tuple<int, bool, core::Error> RunXML(const std::string& exe, const std::string& line,
                                                    const std::string& dir);
  // Runs an MRP-K/S command line on the desktop.
  virtual core::Error RunMRP(const std::string& exe, const protocol::MRPRequest& req, protocol::MRPReply& reply);

  // The state, its reason and the generation, as the service is told them.
  virtual std::tuple<std::string, std::string, std::int32_t> now();
  // Passes now() to send unless its state is "".
  void report(const std::function<void(const std::string&, const std::string&, std::int32_t)>& send);
  // On, "ready", and gen is the generation of this entry into "ready".
  bool ready(std::int32_t gen);
  // Stops the keeper, disconnects the window, and signs the child session
  // out (signOut) or writes the mark for the next start.
  void close(bool signOut);

 private:
  struct Keeper {
    SideSignal stop, done;
  };

  bool supported();
  void start();
  void keep(Keeper& k);
  // The keeper's step ends in one of these; a keeper that close gave up
  // waiting for changes nothing.
  void set(const Keeper* k, const std::string& state, const std::string& why);
  bool current(const Keeper* k);  // under mu
  core::Error writeMark(const Keeper* k, std::uint32_t child);
  bool signOut(std::uint32_t id);
  void keepOwned(std::uint32_t id);
  void signOutLater(std::uint32_t id);
  bool trySignOut(std::uint32_t id);
  std::shared_ptr<SideViewPort> liveView();
  std::string choicePath() const;
  // Whether runs can go to the worker now (on, "ready" and a child
  // session), the reason beside the state, and the child session.
  struct RunTarget {
    bool open = false;
    std::string why;
    std::uint32_t child = 0;
  };
  RunTarget runTarget();

  SideServices services_;
  std::shared_ptr<SideClock> clock_;
  std::once_flag supportedOnce_;
  bool supported_ = false;
  std::string id_;  // this build's identity

  std::mutex setMu_;   // serialises Set and trySignOut
  std::mutex sendMu_;  // reports leave in the order of the changes
  std::mutex markMu_;  // one writer of the mark at a time
  std::mutex mu_;      // guards every field below
  bool on_ = false;
  std::string state_;  // "starting", "ready" or "busy" while on; "" after close
  std::string why_;
  std::string toldWhy_;
  bool failed_ = false;
  std::uint32_t child_ = 0;      // the child session the window is connected to
  std::uint32_t owned_ = 0;      // the child session that is the app's
  std::uint32_t candidate_ = 0;  // a child session that may be the app's
  std::int64_t opened_ = 0;      // the time of a mark that named no child session, Unix seconds
  SideClock::Time began_{};
  std::int32_t opening_ = 0;     // the generation, drawn on each entry into "ready"
  std::shared_ptr<Keeper> keeper_;

  SideViewSlot view_;
};

}  // namespace korvel::app
