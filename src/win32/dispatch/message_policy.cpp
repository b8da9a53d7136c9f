// The window-message policy of "SendTimeout" and "Post": which raw messages
// the service may send to a window of the chosen program.
#include <set>
#include <utility>

#include "core/format.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

// Messages that only read a control, or do what a user's click or key would.
const std::set<std::uint32_t> allowedMessages = {
    0x0010,  // WM_CLOSE
    0x0028,  // WM_NEXTDLGCTL
    0x0050,  // WM_INPUTLANGCHANGEREQUEST
    0x00B1,  // EM_SETSEL
    0x00F0,  // BM_GETCHECK
    0x00F5,  // BM_CLICK
    0x0111,  // WM_COMMAND
    0x0114,  // WM_HSCROLL
    0x0115,  // WM_VSCROLL
    0x0146,  // CB_GETCOUNT
    0x0188,  // LB_GETCURSEL
    0x018A,  // LB_GETTEXTLEN
    0x018B,  // LB_GETCOUNT
    0x018E,  // LB_GETTOPINDEX
    0x01A1,  // LB_GETITEMHEIGHT
    0x0229,  // WM_MDIGETACTIVE
    0x110B,  // TVM_SELECTITEM
    0x1114,  // TVM_ENSUREVISIBLE
};

constexpr std::uint32_t kSysCommand = 0x0112;
constexpr std::uint64_t kMinimize = 0xF020, kMaximize = 0xF030, kRestore = 0xF120;
constexpr std::uint32_t kMouseMove = 0x0200, kLButtonDown = 0x0201, kLButtonUp = 0x0202;
constexpr std::uint32_t kMDIActivate = 0x0222;

// MFC's own window classes ("Afx:..."), compared case-sensitively: the
// programs' grids and MDI frames that take only posted mouse messages.
bool afxWindow(Handle h) { return ClassName(h).starts_with("Afx"); }

template <class T, class First, class... Rest>
bool anyInteger(const std::any& a, T& out) {
  if (const First* v = std::any_cast<First>(&a)) {
    // A value that does not fit is no message of the policy's.
    if (!std::in_range<T>(*v)) return false;
    out = static_cast<T>(*v);
    return true;
  }
  if constexpr (sizeof...(Rest) > 0) return anyInteger<T, Rest...>(a, out);
  return false;
}

// Reads a policy argument: decoded by its parameter's integer type, or still
// a JSON value, decoded here as the dispatcher would.
template <class T>
bool number(const Args& args, std::size_t i, T& out) {
  if (i >= args.size()) return false;
  if (anyInteger<T, unsigned int, int, unsigned long, long, unsigned long long, long long>(args[i], out)) return true;
  if (const auto* v = std::any_cast<core::json::Value>(&args[i])) return !core::json::Decode(*v, out);
  return false;
}

}  // namespace

bool remoteDrag(std::uint32_t msg, Handle h) {
  return (msg == kMouseMove || msg == kLButtonDown || msg == kLButtonUp) && afxWindow(h);
}

bool remoteActivate(std::uint32_t msg, Handle h, std::uint64_t w, std::uint64_t l) {
  return msg == kMDIActivate && w == 0 && static_cast<std::uint32_t>(l) == static_cast<std::uint32_t>(h) &&
         afxWindow(h);
}

std::string MessagePolicy(const std::string& name, const Args& args) {
  Handle h = 0;
  std::uint32_t m = 0;
  std::uint64_t w = 0, l = 0;
  bool read = number(args, 0, h) && number(args, 1, m) && number(args, 2, w) && number(args, 3, l);
  if (read) {
    if (allowedMessages.contains(m)) return "";
    if (m == kSysCommand && (w == kMinimize || w == kMaximize || w == kRestore)) return "";
    if (name == "Post" && (remoteDrag(m, h) || remoteActivate(m, h, w, l))) return "";
  }
  return core::Format("policy: message 0x%04X is not allowed", m);
}

}  // namespace korvel::win32
