#include "win32/dispatch/chain.h"

#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/hit_test.h"
#include "win32/input/input.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

WindowChain chainOf(Handle h) {
  WindowChain out;
  while (h != 0 && (!out || out->size() < kMaxChain)) {
    if (!out) out.emplace();
    out->push_back(Info(h));
    h = out->back().Parent;
  }
  return out;
}

std::tuple<Handle, WindowChain> PointChain(int x, int y) {
  Handle h = WindowAtPoint(x, y);
  return {h, chainOf(h)};
}

std::tuple<Handle, bool, WindowChain> FocusChain() {
  auto [h, ok] = FocusedWindow();
  return {h, ok, chainOf(h)};
}

std::any GuardChain(const std::any& result, const Guard& guard, bool text) {
  WindowChain chain = std::any_cast<const WindowChain&>(result);
  if (!chain) return chain;
  if (guard) {
    const Action* info = FindAction("Info");
    for (std::size_t i = 0; i < chain->size(); ++i) {
      if (guard("Info", *info, Args{std::any((*chain)[i].H)})) {
        chain->resize(i);
        break;
      }
    }
  }
  if (text && !chain->empty()) {
    WinInfo& first = chain->front();
    bool allowed = !guard || !guard("ControlText", *FindAction("ControlText"), Args{std::any(first.H)});
    if (allowed) {
      QuickText q = quickText(first.H);
      first.Text = std::move(q.text);
      first.TextOK = q.textOK;
    }
  }
  return chain;
}

}  // namespace korvel::win32
