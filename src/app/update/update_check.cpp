// The update check and the loop that runs it for the Client.
#include <windows.h>

#include <cstdlib>

#include "app/entry/one_copy.h"
#include "app/session/client.h"
#include "app/side/side.h"
#include "app/update/updater.h"
#include "core/log.h"
#include "core/utf.h"

namespace korvel::app {

using namespace std::chrono_literals;

// A build without a name, number or key never updates, and neither does a program for which self()
// reports an error.
bool Updater::Enabled() {
  if (Name.empty() || Build <= 0 || Key.empty()) return false;
  wchar_t buf[8];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_NO_UPDATE", buf, 8);
  // The call returns the length without the NUL, or the needed size when the value does not fit,
  // so only a value of exactly "1" switches updates off.
  if (n == 1 && buf[0] == L'1') return false;
  return !self();
}

// Discards a staged install and its file, but only while prev is empty. One with prev set stays,
// and Update reports it as ready again without a new download.
void Updater::dropNext() {
  if (next_ && next_->prev.empty()) {
    ::DeleteFileW(core::Widen(next_->file).c_str());
    next_.reset();
  }
}

std::pair<bool, core::Error> Updater::Update(std::stop_token stop, const std::function<bool()>& quiet) {
  if (!Enabled()) return {false, {}};
  if (next_ && !next_->prev.empty()) return {true, {}};
  dropNext();
  updateState s = loadUpdateState(statePath());
  // A recorded state with To set ends the check before any network request.
  if (s.To != 0) return {false, {}};
  Release r;
  if (core::Error e = latest(stop, r)) return {false, e};
  if (!s.wanted(r.build, Build)) return {false, {}};
  core::Logf("update: %d -> %d (%s)", Build, r.build, r.version);
  std::string staged;
  if (core::Error e = download(stop, r, staged)) return {false, e};
  auto in = std::make_shared<install>();
  in->exe = exe_;
  in->file = staged;
  in->state = statePath();
  in->from = Build;
  in->to = r.build;
  std::wstring lockPath = core::Widen(Dir) + L"\\start.lock";
  in->lock = [lockPath](bool& busy) { return lockStart(lockPath, busy); };
  in->rename = rename;
  in->relaunch = [this] { return relauncher ? relauncher() : relaunch(); };
  // Stored before the trial run so that dropNext can delete the staged file if runsAs fails.
  next_ = in;
  if (core::Error e = runsAs(stop, staged, r.build)) {
    dropNext();
    return {false, e};
  }
  // Asked again because the download and the trial take time. If the app is busy by now, the
  // staged file is deleted and a later check starts afresh.
  if (quiet()) return {true, {}};
  core::Logf("update: the app works meanwhile: later");
  dropNext();
  return {false, {}};
}

void Updater::Loop(std::stop_token stop, Client& client) {
  updateLoop l;
  l.wait = [this](std::stop_token st, std::chrono::steady_clock::time_point until) { return nudge_->Wait(st, until); };
  l.now = [] { return std::chrono::steady_clock::now(); };
  l.idle = [&client] { return client.Idle(); };
  l.unused = [&client] { return client.Unused(); };
  l.update = [this](std::stop_token st, std::function<bool()> quiet) { return Update(st, quiet); };
  l.paused = [&client](const std::function<void()>& f) { return client.Paused(f); };
  l.restart = [this, &client, stop]() -> core::Error {
    // updateLoop::run takes this error as "not yet" and tries again after a pause, without
    // counting a failed restart.
    if (client.Side && client.Side->Opening()) return errCopyStarting;
    if (!next_) return core::Error::New("no staged update");
    // The shared pointer is captured by value, so the install stays alive for as long as the
    // callback does.
    auto in = next_;
    return client.work.restart([in, stop] { return in->run(stop); }, client.Quit);
  };
  l.pause = [](std::stop_token st, std::chrono::milliseconds d) {
    // Nobody else can signal this local Nudge, so the wait ends by time or by stop, and false
    // means stop.
    Nudge never;
    return never.Wait(st, std::chrono::steady_clock::now() + d) != Nudge::Woke::Ended;
  };
  l.run(stop);
  dropNext();
}

}  // namespace korvel::app
