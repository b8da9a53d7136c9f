#include "support/dialogs.h"

#include <vector>

#include "core/utf.h"

namespace korvel::test {
namespace {

struct Search {
  std::wstring caption;
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  wchar_t cls[64] = {}, title[256] = {};
  ::GetClassNameW(hwnd, cls, 64);
  ::GetWindowTextW(hwnd, title, 256);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (std::wstring(cls) == L"#32770" && s->caption == title && (s->pid == 0 || s->pid == pid) &&
      ::IsWindowVisible(hwnd)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM lp) {
  auto* texts = reinterpret_cast<std::vector<std::string>*>(lp);
  wchar_t cls[64] = {};
  ::GetClassNameW(hwnd, cls, 64);
  if (_wcsicmp(cls, L"Static") == 0) {
    int n = ::GetWindowTextLengthW(hwnd);
    std::wstring t(n + 1, L'\0');
    t.resize(::GetWindowTextW(hwnd, t.data(), n + 1));
    if (!t.empty()) texts->push_back(core::Narrow(t));
  }
  return TRUE;
}

}  // namespace

bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
  DWORD start = ::GetTickCount();
  while (!cond()) {
    if (::GetTickCount() - start > timeoutMs) return false;
    ::Sleep(10);
  }
  return true;
}

std::optional<std::string> TakeMessageBox(const std::wstring& caption, DWORD pid, DWORD timeoutMs) {
  Search s{caption, pid};
  if (!WaitFor([&] {
        ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
      }, timeoutMs))
    return std::nullopt;
  std::vector<std::string> texts;
  ::EnumChildWindows(s.found, CollectStatic, reinterpret_cast<LPARAM>(&texts));
  std::string joined;
  for (const auto& t : texts) joined += (joined.empty() ? "" : "\n") + t;
  ::PostMessageW(s.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  HWND box = s.found;
  WaitFor([&] { return !::IsWindow(box); }, 10000);
  return joined;
}

}  // namespace korvel::test
