// Which raw window messages "SendTimeout" and "Post" may carry, tested on
// real windows of registered classes.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "core/format.h"
#include "core/utf.h"
#include "win32/dispatch/dispatch.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

// Real top-level windows (never shown) of the classes the cases name. Class
// names are unique without regard to case, so each spelling is its own name.
class Windows {
 public:
  Handle of(const std::wstring& cls) {
    auto it = windows_.find(cls);
    if (it != windows_.end()) return it->second;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    EXPECT_NE(::RegisterClassW(&wc), 0) << core::Narrow(cls);
    HWND h = ::CreateWindowExW(0, cls.c_str(), L"policy", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               wc.hInstance, nullptr);
    EXPECT_NE(h, nullptr) << core::Narrow(cls);
    return windows_[cls] = reinterpret_cast<Handle>(h);
  }
  ~Windows() {
    for (auto& [cls, h] : windows_) {
      ::DestroyWindow(reinterpret_cast<HWND>(h));
      ::UnregisterClassW(cls.c_str(), ::GetModuleHandleW(nullptr));
    }
  }

 private:
  std::map<std::wstring, Handle> windows_;
};

constexpr std::uint32_t WM_GETTEXT_ = 0x000D, WM_SETTEXT_ = 0x000C, WM_SYSCOMMAND_ = 0x0112;
constexpr std::uint32_t WM_MOUSEMOVE_ = 0x0200, WM_LBUTTONDOWN_ = 0x0201, WM_LBUTTONUP_ = 0x0202;
constexpr std::uint32_t WM_RBUTTONDOWN_ = 0x0204, WM_MDIACTIVATE_ = 0x0222;

constexpr Handle kSelf = ~Handle(0);  // l names the target window itself

struct Case {
  const char* op;
  std::uint32_t m;
  Handle w, l;
  const wchar_t* cls;
  bool passes;
};

// The policy's answer with the arguments decoded by the operation's types,
// and with them still JSON values.
std::string policy(const Case& c, Windows& wins, bool asJSON) {
  Handle h = wins.of(c.cls);
  Handle l = c.l == kSelf ? h : c.l;
  Args args;
  std::string op = c.op;
  if (asJSON) {
    args = {Value(h), Value(c.m), Value(c.w), Value(l)};
    if (op == "SendTimeout") args.push_back(Value(100));
  } else {
    args = {h, c.m, c.w, l};
    if (op == "SendTimeout") args.push_back(std::uint32_t(100));
  }
  return MessagePolicy(op, args);
}

}  // namespace

TEST(MessagePolicy, AllowedMessagesPassBothOperations) {
  Windows wins;
  const std::uint32_t allowed[] = {0x0010, 0x0028, 0x0050, 0x00B1, 0x00F0, 0x00F5, 0x0111, 0x0114, 0x0115,
                                   0x0146, 0x0188, 0x018A, 0x018B, 0x018E, 0x01A1, 0x0229, 0x110B, 0x1114};
  for (const char* op : {"SendTimeout", "Post"})
    for (std::uint32_t m : allowed)
      for (bool json : {false, true})
        EXPECT_EQ(policy({op, m, 0, 0, L"KorvelPlain", true}, wins, json), "") << op << core::Format(" 0x%04X", m);
}

TEST(MessagePolicy, TableOfCases) {
  Windows wins;
  Case cases[] = {
      {"SendTimeout", WM_GETTEXT_, 0, 0, L"KorvelPlain", false},
      {"Post", WM_SETTEXT_, 0, 0, L"KorvelPlain", false},
      {"Post", 0x0100, 0, 0, L"AfxWnd42", false},  // WM_KEYDOWN is no drag
      // Minimise, maximise and restore only, compared exactly.
      {"SendTimeout", WM_SYSCOMMAND_, 0xF020, 0, L"KorvelPlain", true},
      {"SendTimeout", WM_SYSCOMMAND_, 0xF030, 0, L"KorvelPlain", true},
      {"Post", WM_SYSCOMMAND_, 0xF120, 0, L"KorvelPlain", true},
      {"SendTimeout", WM_SYSCOMMAND_, 0xF060, 0, L"KorvelPlain", false},  // SC_CLOSE
      {"Post", WM_SYSCOMMAND_, 0xF021, 0, L"KorvelPlain", false},
      {"Post", WM_SYSCOMMAND_, 0xF100, 0, L"AfxWnd42", false},  // SC_KEYMENU
      // Mouse moves and left button messages to MFC windows, posted only.
      {"Post", WM_LBUTTONDOWN_, 1, 0x00100010, L"AfxFrameOrView140su", true},
      {"Post", WM_LBUTTONUP_, 0, 0, L"AfxWnd42", true},
      {"Post", WM_MOUSEMOVE_, 0, 0, L"Afx", true},
      {"Post", WM_LBUTTONDOWN_, 0, 0, L"Af", false},
      {"Post", WM_LBUTTONDOWN_, 0, 0, L"afxLowerWnd", false},
      {"Post", WM_LBUTTONDOWN_, 0, 0, L"AFXUpperWnd", false},
      {"Post", WM_LBUTTONDOWN_, 0, 0, L"MyAfxWnd", false},
      {"Post", WM_LBUTTONDOWN_, 0, 0, L"KorvelPlain", false},
      {"Post", WM_RBUTTONDOWN_, 0, 0, L"AfxWnd42", false},
      {"SendTimeout", WM_LBUTTONDOWN_, 0, 0, L"AfxWnd42", false},
      {"SendTimeout", WM_MOUSEMOVE_, 0, 0, L"AfxWnd42", false},
      // Activating an MFC child by its own handle, posted only.
      {"Post", WM_MDIACTIVATE_, 0, kSelf, L"AfxMDIFrame42", true},
      {"Post", WM_MDIACTIVATE_, 0, 0x1234, L"AfxMDIFrame42", false},
      {"Post", WM_MDIACTIVATE_, 1, kSelf, L"AfxMDIFrame42", false},
      {"Post", WM_MDIACTIVATE_, 0, kSelf, L"afxLowerFrame", false},
      {"Post", WM_MDIACTIVATE_, 0, kSelf, L"KorvelPlain", false},
      {"SendTimeout", WM_MDIACTIVATE_, 0, kSelf, L"AfxMDIFrame42", false},
  };
  for (const auto& c : cases)
    for (bool json : {false, true}) {
      std::string want = c.passes ? "" : core::Format("policy: message 0x%04X is not allowed", c.m);
      EXPECT_EQ(policy(c, wins, json), want)
          << c.op << core::Format(" 0x%04X w=%#x ", c.m, c.w) << core::Narrow(c.cls) << (json ? " (json)" : "");
    }
}

TEST(MessagePolicy, TheExceptionsAskTheWindowsOwnClass) {
  Windows wins;
  Handle afx = wins.of(L"AfxWnd42");
  Handle plain = wins.of(L"KorvelPlain");
  EXPECT_TRUE(remoteDrag(WM_LBUTTONDOWN_, afx));
  EXPECT_FALSE(remoteDrag(WM_LBUTTONDOWN_, plain));
  EXPECT_FALSE(remoteDrag(WM_LBUTTONDOWN_, 0));  // no window: no class
  EXPECT_TRUE(remoteActivate(WM_MDIACTIVATE_, afx, 0, afx));
  // Only the low 32 bits of l name the window.
  EXPECT_TRUE(remoteActivate(WM_MDIACTIVATE_, afx, 0, (std::uint64_t(1) << 32) | afx));
  EXPECT_FALSE(remoteActivate(WM_MDIACTIVATE_, afx, std::uint64_t(1) << 32, afx));
  EXPECT_FALSE(remoteActivate(WM_MDIACTIVATE_, afx, 0, plain));
  // A destroyed window has no class any more.
  ::DestroyWindow(reinterpret_cast<HWND>(afx));
  EXPECT_FALSE(remoteDrag(WM_LBUTTONDOWN_, afx));
}

TEST(MessagePolicy, TheDispatcherRefusesBeforeTheGuard) {
  Windows wins;
  Handle afx = wins.of(L"AfxWnd42");
  int guarded = 0;
  // The guard stops every step that reaches it, so no message is really sent.
  Guard stop = [&](const std::string&, const Action&, const Args&) {
    ++guarded;
    return core::Error::New("stopped by the test");
  };
  auto run = [&](const std::string& op, std::uint32_t m) {
    std::vector<Value> args = {Value(afx), Value(m), Value(0), Value(0)};
    if (op == "SendTimeout") args.push_back(Value(100));
    return core::json::Marshal(Dispatch(op, args, stop));
  };
  EXPECT_EQ(run("SendTimeout", WM_GETTEXT_), R"({"s":"refused","m":"policy: message 0x000D is not allowed"})");
  EXPECT_EQ(run("SendTimeout", WM_LBUTTONDOWN_), R"({"s":"refused","m":"policy: message 0x0201 is not allowed"})");
  EXPECT_EQ(run("Post", 0x12345), R"({"s":"refused","m":"policy: message 0x12345 is not allowed"})");
  EXPECT_EQ(guarded, 0);
  EXPECT_EQ(run("Post", WM_LBUTTONDOWN_), R"({"s":"refused","m":"policy: stopped by the test"})");
  EXPECT_EQ(run("SendTimeout", 0x0010), R"({"s":"refused","m":"policy: stopped by the test"})");
  EXPECT_EQ(guarded, 2);
}

TEST(MessagePolicy, ReadsTheArgumentsWhateverTheirIntegerType) {
  Windows wins;
  Handle afx = wins.of(L"AfxWnd42");
  // Whichever integer types the operation declares, the values are compared
  // whole: a message that only its low bits would make WM_CLOSE is refused.
  EXPECT_EQ(MessagePolicy("Post", {afx, std::uint64_t(0x10), std::uint64_t(0), std::int64_t(0)}), "");
  EXPECT_EQ(MessagePolicy("Post", {afx, std::uint64_t(0x100000010), std::uint64_t(0), std::uint64_t(0)}),
            "policy: message 0x0000 is not allowed");
  EXPECT_EQ(MessagePolicy("Post", {afx, std::uint32_t(0x0222), std::int64_t(0), static_cast<long>(afx)}), "");
  EXPECT_EQ(MessagePolicy("Post", {afx, std::uint32_t(0x0222), std::int64_t(-1), static_cast<long>(afx)}),
            "policy: message 0x0222 is not allowed");
  EXPECT_EQ(MessagePolicy("Post", {afx, std::uint32_t(0x0010)}), "policy: message 0x0010 is not allowed");
}
