// One copy of the app per Windows user: the start lock "start.lock" in the
// data folder (an exclusive lock on its first byte, also taken by the update's
// swap), bringing forward the window of a copy that opened it meanwhile, and
// ending the copies of the same user that started before this one.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/entry/proc_id.h"

namespace korvel::app {

// Whether the process behind an open handle has id's creation time.
bool sameProcess(const procID& id, HANDLE process);

// A process's identity and its owner's string SID; the zero identity and ""
// when they cannot be read.
procID ownedProcess(std::uint32_t pid, std::string& sid);
// This process's identity.
procID ownProcess();

// Frees the start lock; empty when no lock was had.
using LockRelease = std::function<void()>;

// One attempt at the start lock of path, without waiting: the release, or
// busy when another holds it; neither when it could not be had for another
// reason (logged).
LockRelease lockStart(const std::wstring& path, bool& busy);

// Whether an executable's file name is one of this agent's copy names
// (Korvel.exe, korvel - copy.exe, Korvel – kópia (2).exe, korvel-mcp (1).exe,
// vandrel.exe, ...).
bool copyName(const std::string& fileName);

// The other running copies of this Windows user, in the snapshot's order.
std::vector<procID> otherCopies();

// Brings forward the visible, responsive window of class "Korvel" of another
// copy (with laterOnly, only of copies started after this one).
bool frontCopy(bool laterOnly);

// Ends the copies of this user that started before this one (5 seconds of
// waiting for all together) and removes their window crash marks.
void StopOld(const std::wstring& dir);

// The steps and times of a start, replaceable for the tests.
struct launch {
  std::function<LockRelease(bool& busy)> lock;
  std::function<bool(bool laterOnly)> front;
  std::function<void()> stopOld;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::milliseconds wait{75000}, poll{200}, retryPause{500};
  int retries = 10;

  // Whether the start goes on; release is then never empty.
  bool begin(bool afterUpdate, LockRelease& release);
};

// The start: takes the start lock of dir (waiting while another start runs)
// or brings a copy's window forward and says to end.
bool Launch(const std::wstring& dir, bool afterUpdate, LockRelease& release);

}  // namespace korvel::app
