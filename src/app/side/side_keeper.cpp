// The keeper's step, the mark it keeps, and the sign-out of the child session.

#include <windows.h>

#include "app/side/session_functions.h"
#include "app/side/side.h"
#include "app/side/side_mark.h"
#include "app/side/side_words.h"
#include "core/format.h"
#include "core/log.h"
#include "win32/base/error.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kRetrySoon = 30s;    // a failed sign-out is tried again,
constexpr int kSoonRetries = 60;    // at first every 30 s,
constexpr auto kRetryLater = 5min;  // then every 5 minutes

}  // namespace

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

}  // namespace korvel::app
