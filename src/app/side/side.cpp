#include "app/side/side.h"

#include <windows.h>

#include <thread>

#include "app/side/build_identity.h"
#include "app/side/pipe_client.h"
#include "app/side/session_functions.h"
#include "app/side/side_mark.h"
#include "app/side/side_words.h"
#include "app/side/worker_task.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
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
constexpr std::size_t kChoiceLimit = 4096;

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

std::string blockedReply(const std::string& message) {
  win32::Reply r;
  r.Status = "blocked";
  r.Code = "desktop_unavailable";
  r.Msg = message;
  return core::json::Marshal(r);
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

}  // namespace korvel::app
