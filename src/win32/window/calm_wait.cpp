#include "win32/window/calm_wait.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/format.h"
#include "win32/window/enumeration.h"
#include "win32/window/send_timeout.h"

namespace korvel::win32 {

namespace {

constexpr int kMaxWaitMs = 60000;
constexpr int kMaxPauseMs = 2000;
constexpr auto kLookGap = std::chrono::milliseconds(30);
const char kDialogClass[] = "#32770";

}  // namespace

CalmLook calmSignature(const std::vector<WinInfo>& windows) {
  CalmLook look;
  long long largest = 0;
  for (const WinInfo& w : windows) {
    if (w.Class == "HH Parent" || w.Rect.W() <= 40) continue;
    if (w.Rect.H() <= 20 || (w.Title.empty() && w.Class != kDialogClass)) continue;
    look.signature += core::Format("%x,", static_cast<std::uint64_t>(w.H));
    long long area = static_cast<long long>(w.Rect.W()) * w.Rect.H();
    if (w.Class != kDialogClass && area > largest) {
      largest = area;
      look.main = w.H;
    }
  }
  return look;
}

CalmLook calmLook(const std::set<std::uint32_t>& pids) {
  std::vector<WinInfo> windows;
  for (Handle h : TopWindows(pids)) windows.push_back(Info(h));
  return calmSignature(windows);
}

bool WaitCalm(std::set<std::uint32_t> pids, int ms) {
  ms = std::clamp(ms, 0, kMaxWaitMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string previous;
  int calm = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    CalmLook look = calmLook(pids);
    bool still = look.main != 0 && look.signature == previous && Responsive(look.main, kCalmMs);
    calm = still ? calm + 1 : 0;
    if (calm >= 2) {
      // One more look straight away: nothing may have changed meanwhile.
      CalmLook last = calmLook(pids);
      if (last.signature == look.signature) return true;
      calm = 0;
      previous = last.signature;
    } else {
      previous = look.signature;
    }
    std::this_thread::sleep_for(kLookGap);
  }
  return false;
}

void Pause(int ms) {
  ms = std::clamp(ms, 0, kMaxPauseMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace korvel::win32
