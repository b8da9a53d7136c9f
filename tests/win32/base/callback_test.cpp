// A throw inside a function that Windows calls stays inside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "win32/base/callback.h"

namespace korvel::win32 {
namespace {

LRESULT CALLBACK throwingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) {
    LRESULT result = 7;
    if (!Contained("test window", [&] {
          if (wp) throw std::runtime_error("the handler failed");
          result = 42;
        }))
      return -1;
    return result;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(Callback, AThrowInAWindowProcedureIsLoggedAndAnswered) {
  std::vector<std::string> lines;
  core::SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  WNDCLASSW wc{};
  wc.lpfnWndProc = throwingProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KorvelThrowingWindow";
  ::RegisterClassW(&wc);
  HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(::SendMessageW(w, WM_APP, 1, 0), -1);
  EXPECT_EQ(::SendMessageW(w, WM_APP, 0, 0), 42) << "the window goes on answering";
  ::DestroyWindow(w);
  core::SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("test window: the handler failed"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace korvel::win32
