// The Client's shared state: idleness, user-facing actions, the pause for an
// update restart, the chosen program and its change, the user's language.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/session/client.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/files/small_file.h"

namespace korvel::app {

namespace {

// program.txt goes through a sibling and a rename: a crash while it is
// written must not leave half a path that the next start would choose by.
core::Error writeSaved(const std::string& path, const std::string& exe) {
  return win32::WriteThroughSibling(path, exe);
}

}  // namespace

std::int64_t Client::now() { return Timings.now ? Timings.now() : UnixNanos(); }

std::chrono::nanoseconds Client::sinceCall() {
  std::int64_t last = lastCall.load();
  if (last == 0) last = started.load();
  if (last == 0) return {};
  return std::chrono::nanoseconds(now() - last);
}

std::chrono::nanoseconds Client::Idle() {
  if (users.load() > 0) return {};
  return sinceCall();
}

bool Client::Unused() { return users.load() == 0 && lastCall.load() == 0; }

bool Client::canPrompt() {
  std::lock_guard lock(pauseMu);
  return !work.closing.load();
}

void Client::userDone() {
  lastCall.store(now());
  users.fetch_sub(1);
}

void Client::byUser(std::function<void()> f) { byUser(std::move(f), false); }

bool Client::byUser(std::function<void()> f, bool asHandler) {
  users.fetch_add(1);
  lastCall.store(now());
  // userDone comes when the task lets go of this, whether f ran, threw or
  // never started.
  auto turn = std::shared_ptr<void>(nullptr, [this](void*) { userDone(); });
  auto task = [this, f = std::move(f), turn] {
    if (canPrompt() && f) f();
  };
  return asHandler ? handle(std::move(task)) : spawn(std::move(task));
}

bool Client::Paused(const std::function<void()>& f) {
  std::unique_lock alone(work, std::try_to_lock);
  if (!alone.owns_lock()) return false;
  std::lock_guard pause(pauseMu);
  if (sinceCall() < Timings.pauseQuiet) return false;
  f();
  return true;
}

void Client::SetPrograms(std::vector<std::string> found, const std::string& exe) {
  if (!exe.empty() && Guard) Guard->Approve(exe);
  std::lock_guard lock(pmu);
  Found = std::move(found);
  Target = exe;
}

void Client::approve(const std::string& exe) {
  std::vector<std::int64_t> handles;
  if (Guard) handles = Guard->Approve(exe);
  for (std::int64_t h : handles) {
    if (!Exec) break;
    win32::Call close;
    close.Name = "DBClose";
    close.Args.push_back(core::json::Value(h));
    Exec->Do(close, win32::Guard{});
  }
}

void Client::SetProgram(const std::string& exe) {
  std::unique_lock alone(work);  // to the end, however it ends
  {
    std::lock_guard lock(pmu);
    Target = exe;
    if (std::none_of(Found.begin(), Found.end(), [&](const std::string& f) { return win32::EqualFold(f, exe); }))
      Found.push_back(exe);
  }
  approve(exe);
  if (!Saved.empty())
    if (core::Error e = writeSaved(Saved, exe)) core::Logf("program choice not kept: %v", e);
  core::Logf("program chosen: %s", exe);
  protocol::Msg target;
  target.Type = "target";
  target.Exe = exe;
  Send(target);
  if (!LoginDir.empty()) {
    std::lock_guard lock(loginMu);
    for (const protocol::Msg& m : loginMsgs()) Send(m);
  }
}

void Client::choose(const std::string& exe) {
  if (!exe.empty()) {
    bool found = false;
    {
      std::lock_guard lock(pmu);
      found = std::any_of(Found.begin(), Found.end(), [&](const std::string& f) { return win32::EqualFold(f, exe); });
    }
    if (!found) {
      core::Logf("choose: %q is not a program found here", exe);
      return;
    }
    SetProgram(exe);
    return;
  }
  std::string picked = Pick ? Pick() : "";
  if (picked.empty()) return;
  SetProgram(picked);
}

std::string pickText(const std::string& lang, const std::string& sk, const std::string& cs, const std::string& en) {
  if (lang == "cs") return cs;
  if (lang == "en") return en;
  return sk;
}

std::string Client::chosenLanguage() {
  std::lock_guard lock(langMu_);
  return chosenLang_;
}

void Client::setChosenLanguage(const std::string& lang) {
  std::lock_guard lock(langMu_);
  chosenLang_ = lang;
}

std::string Client::t(const std::string& sk, const std::string& cs, const std::string& en) {
  std::string lang = chosenLanguage();
  if (lang.empty()) lang = Lang;
  return pickText(lang, sk, cs, en);
}

std::string UILang() { return uiLanguage(::GetUserDefaultUILanguage()); }

std::string uiLanguage(std::uint16_t langID) {
  // The primary language: 5 Czech, 27 Slovak, whatever the region.
  switch (langID & 0x3ff) {
    case 5:
      return "cs";
    case 27:
      return "sk";
    default:
      return "en";
  }
}

}  // namespace korvel::app
