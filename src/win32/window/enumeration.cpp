#include "win32/window/enumeration.h"

#include <windows.h>

#include <optional>

#include "win32/base/callback.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

std::mutex collectMu;

namespace {

// Filled only between the start and the end of one enumeration.
std::vector<Handle> collected;
std::optional<std::set<std::uint32_t>> collectPIDs;

// Each callback goes on to the end of the enumeration; one that cannot
// (out of memory) stops it with what it has.
BOOL CALLBACK collectTopWindow(HWND w, LPARAM) {
  return Contained("window enumeration", [&] { collected.push_back(ToHandle(w)); });
}

BOOL CALLBACK collectProgramWindow(HWND w, LPARAM) {
  return Contained("window enumeration", [&] {
    Handle h = ToHandle(w);
    if (collectPIDs && collectPIDs->count(PIDOf(h)) && IsVisible(h)) collected.push_back(h);
  });
}

BOOL CALLBACK collectChildWindow(HWND w, LPARAM) {
  return Contained("window enumeration", [&] { collected.push_back(ToHandle(w)); });
}

// Takes the collected list and leaves the collector empty.
std::vector<Handle> takeCollected() {
  std::vector<Handle> out;
  out.swap(collected);
  collectPIDs.reset();
  return out;
}

}  // namespace

std::vector<Handle> TopWindows(const std::set<std::uint32_t>& pids) {
  std::lock_guard lock(collectMu);
  collected.clear();
  collectPIDs = pids;
  ::EnumWindows(collectProgramWindow, 0);
  return takeCollected();
}

std::vector<Handle> Children(Handle h) {
  std::lock_guard lock(collectMu);
  collected.clear();
  ::EnumChildWindows(ToHWND(h), collectChildWindow, 0);
  std::vector<Handle> out;
  out.swap(collected);
  return out;
}

std::vector<Handle> TopLevelWindows() {
  std::lock_guard lock(collectMu);
  collected.clear();
  ::EnumWindows(collectTopWindow, 0);
  std::vector<Handle> out;
  out.swap(collected);
  return out;
}

std::vector<WinInfo> ChildInfos(Handle h) { return infos(Children(h)); }

std::vector<WinInfo> TopWindowInfos(std::set<std::uint32_t> pids) { return infos(TopWindows(pids)); }

Handle TopChild(Handle h) { return ToHandle(::GetTopWindow(ToHWND(h))); }

}  // namespace korvel::win32
