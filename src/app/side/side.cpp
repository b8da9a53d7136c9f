#include "app/side/side.h"

#include <windows.h>

#include <thread>

#include "app/side/build_identity.h"
#include "app/side/pipe_client.h"
#include "app/side/session_functions.h"
#include "app/side/side_mark.h"
#include "app/side/worker_task.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/mrp/outcome.h"
#include "protocol/product.h"
#include "win32/base/error.h"
#include "win32/base/random.h"
#include "win32/dispatch/call_reply.h"
#include "win32/files/small_file.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kStepGap = 3s;         // between two keeper steps
constexpr auto kKeeperEndWait = 30s;  // close waits this long for the keeper
constexpr auto kOpeningFor = 90s;     // the updater waits while starting this long
constexpr auto kPendingStep = 200ms;  // close's wait for a pending connection...
constexpr int kPendingSteps = 100;    // ...20 s in all
constexpr auto kRetrySoon = 30s;      // a failed sign-out is tried again,
constexpr int kSoonRetries = 60;      // at first every 30 s,
constexpr auto kRetryLater = 5min;    // then every 5 minutes
constexpr auto kWorkerExchange = 6min;
constexpr std::size_t kChoiceLimit = 4096;

constexpr char kStarting[] = "starting";
constexpr char kReady[] = "ready";
constexpr char kBusy[] = "busy";

std::string blockedReply(const std::string& message) {
  win32::Reply r;
  r.Status = "blocked";
  r.Code = "desktop_unavailable";
  r.Msg = message;
  return core::json::Marshal(r);
}

// " (" + why + ")", or nothing without a reason.
std::string whyNote(const std::string& why) { return why.empty() ? "" : " (" + why + ")"; }

// A uniform number in 1..2^30.
std::int32_t newGeneration() {
  std::uint32_t r = 0;
  if (win32::RandomBytes(&r, sizeof r)) r = static_cast<std::uint32_t>(::GetTickCount64());
  return static_cast<std::int32_t>(r & ((1u << 30) - 1)) + 1;
}

}  // namespace

SideServices windowsSideServices() {
  SideServices s;
  s.openView = [](const TextChooser& t) { return OpenSideView(t, childSessionKnown); };
  s.hello = [](std::uint32_t session) { return hello(session); };
  s.quitWorker = [](std::uint32_t session) { quitWorker(session); };
  s.dialWorker = [](std::uint32_t session, win32::PipeConn& out) { return dialWorker(session, out); };
  s.startWorker = [](std::uint32_t session) { return startWorker(session); };
  s.deleteWorkerTask = [] { deleteWorkerTask(); };
  s.elevate = [](const std::string& args) { return elevate(args); };
  return s;
}

std::string noSideReply() {
  return blockedReply("the assistant's own desktop is not open in the Korvel app: nothing done");
}

std::string whyKind(const std::string& why) {
  std::string out;
  for (char c : why)
    if (c < '0' || c > '9') out += c;
  return out;
}

Side::Side() : Side(windowsSideServices(), std::make_shared<SideClock>()) {}

Side::Side(SideServices services, std::shared_ptr<SideClock> clock)
    : services_(std::move(services)), clock_(std::move(clock)) {}

bool Side::supported() {
  // The edition and the system's procedures do not change while the app runs.
  std::call_once(supportedOnce_, [this] { supported_ = SideSupported(); });
  return supported_;
}

std::string Side::choicePath() const { return Dir + "\\side.txt"; }

bool Side::current(const Keeper* k) { return !k || keeper_.get() == k; }

std::shared_ptr<SideViewPort> Side::liveView() {
  std::shared_ptr<SideViewPort> v = view_.Current();
  if (v && v->Gone()) return nullptr;
  return v;
}

// ---- the state and its reports ----

void Side::set(const Keeper* k, const std::string& state, const std::string& why) {
  std::int32_t generation = state == kReady ? newGeneration() : 0;
  bool tell, on, logIt;
  {
    std::lock_guard lock(mu_);
    if (!current(k)) return;
    if (state != state_ && state == kReady) opening_ = generation;
    logIt = why != why_ && !why.empty();
    tell = state != state_ || whyKind(why) != whyKind(toldWhy_);
    if (tell) toldWhy_ = why;
    state_ = state;
    why_ = why;
    on = on_;
  }
  if (logIt) core::Logf("side: %s: %s", state, why);
  if (tell && on) report(Report);
}

std::tuple<std::string, std::string, std::int32_t> Side::now() {
  if (!supported()) return {"", "", 0};
  std::lock_guard lock(mu_);
  if (on_) return {state_, why_, opening_};
  return {failed_ ? "failed" : "off", "", opening_};
}

void Side::report(const std::function<void(const std::string&, const std::string&, std::int32_t)>& send) {
  if (!send) return;
  std::lock_guard order(sendMu_);
  auto [state, why, gen] = now();
  if (state.empty()) return;
  send(state, why, gen);
}

std::string Side::State() { return std::get<0>(now()); }

bool Side::Opening() {
  SideClock::Time t = clock_->Now();
  std::lock_guard lock(mu_);
  return on_ && state_ == kStarting && t - began_ < kOpeningFor;
}

bool Side::Holds(const std::string& exe) {
  std::string state = State();
  return (state == kBusy || state == kStarting || state == kReady) && protocol::SideWindow(exe);
}

bool Side::ready(std::int32_t gen) {
  std::lock_guard lock(mu_);
  return on_ && state_ == kReady && gen == opening_;
}

void Side::Show() {
  if (auto v = liveView()) v->Show();
}

void Side::Retitle() {
  if (auto v = liveView()) v->Retitle(T);
}

// ---- start, the switch and the end ----

void Side::Load() {
  id_ = selfID(Version);

  sideMark m;
  std::uint32_t own = 0;
  std::uint32_t owned = 0, candidate = 0;
  std::int64_t opened = 0;
  if (readMark(Dir, m) && bootTime() < m.at && ownSession(own) && m.parent == own && m.logon != 0 &&
      m.logon == logonTime(own)) {
    if (m.child != 0 && (m.childLogon == 0 || m.childLogon == logonTime(m.child)))
      owned = m.child;
    else if (m.candidate != 0 && (m.candidateLogon == 0 || m.candidateLogon == logonTime(m.candidate)))
      candidate = m.candidate;
    else if (m.child == 0)
      opened = m.at;
  }

  std::string text;
  core::Error readErr = win32::ReadSmallFile(choicePath(), kChoiceLimit, text);
  std::string choice(readErr ? std::string_view() : core::TrimSpace(text));
  bool sideOn = supported() && (choice == "on" || (readErr && !core::Is(readErr, core::ErrNotExist)));
  {
    std::lock_guard lock(mu_);
    owned_ = owned;
    candidate_ = candidate;
    opened_ = opened;
    failed_ = choice == "failed";
    if (sideOn) {
      on_ = true;
      state_ = kStarting;
    }
  }
  if (sideOn) {
    start();
  } else if (owned != 0 && supported()) {
    // Left signed in by the last start, and turned off since.
    std::thread([self = shared_from_this(), owned] {
      if (!self->trySignOut(owned)) self->signOutLater(owned);
    }).detach();
  }
}

void Side::Set(bool on) {
  std::lock_guard serial(setMu_);
  if (!supported()) return;
  if (!on) {
    {
      std::lock_guard lock(mu_);
      on_ = false;
      failed_ = false;
    }
    if (!::DeleteFileW(core::Widen(choicePath()).c_str()) && !win32::IsNotExistCode(::GetLastError()))
      core::Logf("side: %v", win32::LastError("DeleteFileW side.txt"));
    close(true);
    report(Report);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (on_) return;
  }
  if (!childSessionsEnabled()) {
    core::Error e = services_.elevate("--enable-side");
    if (!e && !childSessionsEnabled())
      e = core::Error::New("Windows still has them turned off after the administrator's start");
    if (e) {
      core::Logf("side: child sessions not enabled: %v", e);
      if (core::Error w = win32::WriteSmallFile(choicePath(), "failed")) core::Logf("side: %v", w);
      {
        std::lock_guard lock(mu_);
        failed_ = true;
      }
      report(Report);
      return;
    }
  }
  if (core::Error e = win32::WriteSmallFile(choicePath(), "on")) {
    core::Logf("side: %v", e);
    {
      std::lock_guard lock(mu_);
      failed_ = true;
    }
    report(Report);
    return;
  }
  {
    std::lock_guard lock(mu_);
    on_ = true;
    failed_ = false;
    state_ = kStarting;
    why_.clear();
    toldWhy_.clear();
  }
  report(Report);
  start();
}

void Side::Close() { close(false); }

void Side::start() {
  auto k = std::make_shared<Keeper>();
  {
    std::lock_guard lock(mu_);
    if (keeper_) return;
    keeper_ = k;
    began_ = clock_->Now();
  }
  std::thread([self = shared_from_this(), k] {
    do {
      self->keep(*k);
    } while (!self->clock_->Wait(k->stop, kStepGap));
    k->done.Fire();
  }).detach();
}

void Side::close(bool signOutToo) {
  std::shared_ptr<Keeper> k;
  {
    std::lock_guard lock(mu_);
    k = std::move(keeper_);
    keeper_.reset();
  }
  // A keeper that never started has nothing to stop. One that outlives the
  // wait is no longer current and changes nothing when it wakes.
  if (k) {
    k->stop.Fire();
    clock_->Wait(k->done, kKeeperEndWait);
  }

  std::shared_ptr<SideViewPort> view = liveView();
  std::uint32_t id;
  {
    std::lock_guard lock(mu_);
    id = owned_;
    child_ = 0;
    state_.clear();
  }
  if (id == 0 && view) {
    if (signOutToo)
      for (int i = 0; i < kPendingSteps && view->Pending() && !view->Connected(); ++i) clock_->Sleep(kPendingStep);
    ChildSession c = childSessionKnown();
    if (c.exists && view->Connected()) {
      id = c.id;
    } else if (c.exists && view->Connecting()) {
      std::lock_guard lock(mu_);
      candidate_ = c.id;
    }
  }
  if (view) view->Disconnect();

  if (signOutToo) {
    if (!signOut(id)) std::thread([self = shared_from_this(), id] { self->signOutLater(id); }).detach();
    return;
  }
  std::uint32_t candidate;
  {
    std::lock_guard lock(mu_);
    candidate = candidate_;
  }
  if (id != 0 || candidate != 0)
    if (core::Error e = writeMark(nullptr, id)) core::Logf("side: its mark file: %v", e);
}

// ---- the keeper ----

void Side::keep(Keeper& k) {
  std::shared_ptr<SideViewPort> view = liveView();
  if (!(view && view->Connected())) {
    ChildSession c = childSessionKnown();
    if (!c.known) return set(&k, kStarting, "Windows does not tell whether its second desktop exists");
    bool none = !c.exists;
    bool pending = view && view->Pending();
    bool connecting = view && view->Connecting();
    bool trusted;
    std::int64_t opened;
    {
      std::lock_guard lock(mu_);
      if (!current(&k)) return;
      if (c.exists && c.id != owned_ && connecting) candidate_ = c.id;
      trusted = none || c.id == owned_ || c.id == candidate_ || pending;
      opened = opened_;
      if (none) opened_ = 0;
    }
    if (!trusted && opened != 0) {
      std::int64_t logon = logonTime(c.id);
      if (logon != 0 && signedInSince(logon, opened)) {
        std::lock_guard lock(mu_);
        if (!current(&k)) return;
        candidate_ = c.id;
        opened_ = 0;
        trusted = true;
      } else if (logon == 0 && sessionFunctions().unixNow() <= opened + 60) {
        return set(&k, kStarting, core::Format("Windows' second desktop (session %d) is signing in", c.id));
      }
    }
    if (!trusted) {
      auto [who, session, err] = services_.hello(c.id);
      if (err || session != c.id)
        return set(&k, kBusy, core::Format("Windows' second desktop (session %d) is another program's", c.id));
    }
    std::uint32_t owned;
    {
      std::lock_guard lock(mu_);
      if (!current(&k)) return;
      if (none) {
        owned_ = 0;
        candidate_ = 0;
      } else if (!trusted) {
        owned_ = c.id;  // a worker of this app answered there
      }
      owned = owned_;
    }
    if (core::Error e = writeMark(&k, owned)) return set(&k, kStarting, "its mark file: " + e.Message());
  }

  if (!view) {
    auto [opened, err] = view_.Need([this] { return services_.openView(T); });
    if (err) return set(&k, kStarting, "its window: " + err.Message());
    view = opened;
  }
  if (k.stop.Fired()) return;

  if (!view->Connected()) {
    std::uint32_t owned, candidate;
    {
      std::lock_guard lock(mu_);
      owned = owned_;
      candidate = candidate_;
    }
    view->Connect(owned, candidate);
    return set(&k, kStarting, view->Status());
  }

  ChildSession c = childSessionKnown();
  if (!c.exists) return set(&k, kStarting, "its window is connected, Windows does not tell the session");
  {
    std::lock_guard lock(mu_);
    if (!current(&k)) return;
    child_ = owned_ = c.id;
    candidate_ = 0;
    opened_ = 0;
  }
  if (k.stop.Fired()) return;
  if (core::Error e = writeMark(&k, c.id)) return set(&k, kStarting, "its mark file: " + e.Message());

  auto [who, session, err] = services_.hello(c.id);
  if (!err && who == id_ && session == c.id) return set(&k, kReady, "");
  std::string reason;
  if (err) {
    reason = core::Format("the worker in session %d does not answer: %v", c.id, err);
  } else {
    core::Logf("side: worker of build %s ends", who);
    services_.quitWorker(c.id);
    reason = core::Format("the worker in session %d answers as build %s in session %d", c.id, who, session);
  }
  if (k.stop.Fired()) return;
  if (core::Error e = services_.startWorker(c.id)) reason += "; it does not start: " + e.Message();
  set(&k, kStarting, reason);
}

core::Error Side::writeMark(const Keeper* k, std::uint32_t child) {
  std::lock_guard writer(markMu_);
  sideMark m;
  (void)ownSession(m.parent);
  m.pid = ::GetCurrentProcessId();
  m.child = child;
  m.logon = logonTime(m.parent);
  if (child != 0) {
    m.childLogon = logonTime(child);
  } else {
    std::lock_guard lock(mu_);
    m.candidate = candidate_;
  }
  if (m.candidate != 0) m.candidateLogon = logonTime(m.candidate);

  sideMark old;
  if (readMark(Dir, old) && bootTime() < old.at) {
    m.at = old.at;
    if (old == m) return {};
  }
  {
    std::lock_guard lock(mu_);
    if (!current(k)) return {};
  }
  m.at = sessionFunctions().unixNow();
  return storeMark(Dir, m);
}

// ---- signing the child session out ----

void Side::keepOwned(std::uint32_t id) {
  {
    std::lock_guard lock(mu_);
    owned_ = id;
  }
  if (core::Error e = writeMark(nullptr, id)) core::Logf("side: mark: %v", e);
}

bool Side::signOut(std::uint32_t id) {
  ChildSession c = childSessionKnown();
  if (id != 0 && !c.known) {
    core::Log("side: the child session cannot be read now: its sign-out is tried again");
    keepOwned(id);
    return false;
  }
  if (c.exists && c.id == id) {
    services_.quitWorker(id);
    if (std::uint32_t code = sessionFunctions().logoff(id)) {
      core::Logf("side: sign-out of session %d: %v", id, win32::WinError("WTSLogoffSession", code));
      keepOwned(id);
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    owned_ = 0;
    opened_ = 0;
  }
  {
    std::lock_guard writer(markMu_);
    if (core::Error e = removeMark(Dir)) core::Logf("side: its mark file: %v", e);
  }
  services_.deleteWorkerTask();
  return true;
}

void Side::signOutLater(std::uint32_t id) {
  for (int attempt = 1;; ++attempt) {
    clock_->Sleep(attempt <= kSoonRetries ? std::chrono::milliseconds(kRetrySoon) : kRetryLater);
    if (trySignOut(id)) return;
  }
}

bool Side::trySignOut(std::uint32_t id) {
  std::lock_guard serial(setMu_);
  {
    std::lock_guard lock(mu_);
    // Turned on again, or another session owned: nothing more to do here.
    if (on_ || owned_ != id) return true;
  }
  return signOut(id);
}

// ---- the worker's exchanges ----

std::string Side::Do(const std::string& call, std::int32_t gen, const std::string& exe,
                     const std::function<bool()>& valid) {
  bool on;
  std::string state, why;
  std::int32_t opening;
  std::uint32_t child;
  {
    std::lock_guard lock(mu_);
    on = on_;
    state = state_;
    why = why_;
    opening = opening_;
    child = child_;
  }
  if (!on) return blockedReply("the assistant's own desktop is turned off in the Korvel app window: nothing done");
  if (state == kReady && gen != opening)
    return blockedReply(
        "the assistant's own desktop was opened anew on the computer while the command ran: nothing done; read its "
        "state first");
  if (state == kBusy)
    return blockedReply(
        "another program (e.g. Power Automate) uses Windows' second desktop of this sign-in, so the assistant's own "
        "desktop cannot open: nothing done; it opens once that program closes it");
  std::shared_ptr<SideViewPort> view = liveView();
  if (!(state == kReady && child != 0 && view && view->Connected()))
    return blockedReply("the assistant's own desktop is still being opened on the computer (" +
                        (why.empty() ? std::string("its window was closed") : why) +
                        "): no input desktop yet, nothing done; try again in a minute");
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return blockedReply("the assistant's own desktop does not answer (" + e.Message() +
                        "): no input desktop, nothing done");
  return relayCall(conn, call, exe, [this, gen, &valid] { return valid() && ready(gen); });
}

std::tuple<int, bool, core::Error> Side::RunXML(const std::string& exe, const std::string& line,
                                                const std::string& dir) {
  bool open;
  std::string why;
  std::uint32_t child;
  {
    std::lock_guard lock(mu_);
    open = on_ && state_ == kReady && child_ != 0;
    why = why_;
    child = child_;
  }
  if (!open)
    return {-1, false,
            core::Errorf("the assistant's own desktop is not open on the computer%s: XML not started there, nothing done",
                         whyNote(why))};
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return {-1, false,
            core::Errorf("the assistant's own desktop does not answer (%v): XML not started, nothing done", e)};
  conn.SetDeadlineIn(kWorkerExchange);
  sideMsg request;
  request.Run = sideRun{exe, line, dir};
  if (core::Error e = sendSide(conn, request))
    return {-1, false, core::Errorf("XML not sent to the assistant's own desktop: %v", e)};
  sideMsg answer;
  if (core::Error e = readSide(conn, answer))
    return {-1, true, core::Errorf("no answer from the assistant's own desktop: %v", e)};
  return {static_cast<int>(answer.Code), answer.Late,
          answer.Err.empty() ? core::Error() : core::Error::New(answer.Err)};
}

core::Error Side::RunMRP(const std::string& exe, const protocol::MRPRequest& req, protocol::MRPReply& reply) {
  reply = {};
  bool change = protocol::MRPChange(req);
  bool open;
  std::string why;
  std::uint32_t child;
  {
    std::lock_guard lock(mu_);
    open = on_ && state_ == kReady && child_ != 0;
    why = why_;
    child = child_;
  }
  if (!open)
    return core::Errorf(
        "%w: the assistant's own desktop is not open on the computer%s: MRP-K/S's command line not started there, "
        "nothing was done",
        protocol::errNotStarted(), whyNote(why));
  win32::PipeConn conn;
  if (core::Error e = services_.dialWorker(child, conn))
    return core::Errorf("%w: the assistant's own desktop does not answer (%v): nothing was done",
                        protocol::errNotStarted(), e);
  conn.SetDeadlineIn(kWorkerExchange);
  sideMsg request;
  request.MRP = sideMRP{exe, req};
  if (core::Error e = sendSide(conn, request))
    return core::Errorf("%w: not sent to the assistant's own desktop (%v): nothing was done",
                        protocol::errNotStarted(), e);
  sideMsg answer;
  if (core::Error e = readSide(conn, answer))
    return protocol::mrpOutcome(change, core::Errorf("no answer from the assistant's own desktop: %v", e));
  if (answer.Answer) reply = std::move(*answer.Answer);
  return answer.Err.empty() ? core::Error() : core::Error::New(answer.Err);
}

}  // namespace korvel::app
