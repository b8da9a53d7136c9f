// Pictures of the screen and of another program's window, and the display
// and regional settings.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/window_standin.h"
#include "win32/capture/capture.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/display.h"
#include "win32/window/window_info.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

bool allOpaque(const Image& img) {
  for (std::size_t i = 3; i < img.pix.size(); i += 4)
    if (img.pix[i] != 255) return false;
  return true;
}

const std::uint8_t* pixel(const Image& img, int x, int y) {
  return img.pix.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
}

}  // namespace

TEST(Capture, ScreenHasRealPixels) {
  WindowStandin standin({L"paint"});
  // The stand-in shows a red topmost square; the screen is drawn once it is painted.
  ::RedrawWindow(standin.Hwnd("paint"), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Rect r = WindowRect(standin.Window("paint"));
  Picture shot;
  for (int i = 0; i < 50; ++i) {
    shot = CaptureOrScreen(0);
    const std::uint8_t* p = pixel(*shot.image, (r.L + r.R) / 2, (r.T + r.B) / 2);
    if (p[0] == 255 && p[1] == 0 && p[2] == 0) break;
    ::Sleep(50);
  }
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot.image->width, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(shot.image->height, ::GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(allOpaque(*shot.image));
  const std::uint8_t* p = pixel(*shot.image, (r.L + r.R) / 2, (r.T + r.B) / 2);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
}

TEST(Capture, WindowOfAnotherProgram) {
  WindowStandin standin({L"edits"});
  Rect r = WindowRect(standin.Window("main"));
  Reply reply = Dispatch("CaptureOrScreen", {core::json::Value(standin.Window("main"))}, nullptr);
  ASSERT_EQ(reply.Status, "") << reply.Msg;
  ASSERT_EQ(reply.Results.size(), 1u);
  Picture pic;
  core::json::Value v;
  ASSERT_FALSE(core::json::Parse(reply.Results[0].text, v));
  ASSERT_FALSE(pic.FromJSON(v));
  ASSERT_TRUE(pic);
  // Under Wine another process's window draws black: its size and alpha are what is sure.
  EXPECT_EQ(pic.image->width, r.W());
  EXPECT_EQ(pic.image->height, r.H());
  EXPECT_TRUE(allOpaque(*pic.image));
}

TEST(Capture, FailuresOfCapture) {
  Reply none = Dispatch("CaptureOrScreen", {core::json::Value(0x7FFFFFF0u)}, nullptr);
  EXPECT_EQ(core::json::Marshal(none), R"({"s":"error","m":"window has no size"})");

  WindowStandin standin({L"edits"});
  standin.Hang();
  Reply hung = Dispatch("CaptureOrScreen", {core::json::Value(standin.Window("main"))}, nullptr);
  EXPECT_EQ(core::json::Marshal(hung), R"({"s":"blocked","m":"POHODA does not respond (busy or hung): try again later"})");
  standin.Wake();
}

TEST(Capture, BGRABitsBecomeOpaqueRGBA) {
  const std::uint8_t bits[] = {1, 2, 3, 0, 10, 20, 30, 99,  // row 0 of a stride of 3 pixels
                               7, 7, 7, 7, 4, 5, 6, 0,  40, 50, 60, 1,
                               9, 9, 9, 9};
  Picture p = bgraImage(bits, 2, 2, 3);
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> want = {3, 2, 1, 255, 30, 20, 10, 255, 6, 5, 4, 255, 60, 50, 40, 255};
  EXPECT_EQ(p.image->pix, want);
}

TEST(Display, SettingsOfThisWindows) {
  // The primary screen's width through the operation, against the desktop
  // window's own rectangle.
  RECT desktop{};
  ASSERT_TRUE(::GetWindowRect(::GetDesktopWindow(), &desktop));
  EXPECT_EQ(core::json::Marshal(Dispatch("SystemMetric", {core::json::Value(SM_CXSCREEN)}, nullptr)),
            core::Format(R"({"r":[%d]})", desktop.right - desktop.left));
  // Pixels are square: the vertical density the operation reads is the
  // horizontal one.
  {
    HDC screen = ::GetDC(nullptr);
    int across = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(ScreenDPI(), across == 0 ? 96 : across);
  }
  // A monitor's density where this Windows can tell it, else 0.
  bool perMonitor = ::GetProcAddress(::LoadLibraryW(L"shcore.dll"), "GetDpiForMonitor") &&
                    ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext");
  int monitor = MonitorDPI(ToHandle(::GetDesktopWindow()));
  if (perMonitor) EXPECT_GT(monitor, 0);
  else EXPECT_EQ(monitor, 0);
  forgetLocale();
  EXPECT_EQ(core::json::Marshal(Dispatch("SystemLocale", {}, nullptr)),
            core::Format(R"({"r":[{"ACP":%d,"OCR":null}]})", ::GetACP()));
  std::int32_t mark = DecimalMark();
  EXPECT_TRUE(mark == ',' || mark == '.') << mark;
}

TEST(Display, LocaleIsKeptForAMinute) {
  forgetLocale();
  int made = 0;
  LocaleOCRLanguages = [&]() -> std::optional<std::vector<std::string>> {
    ++made;
    return std::vector<std::string>{"cs"};
  };
  Locale a = SystemLocale(), b = SystemLocale();
  LocaleOCRLanguages = nullptr;
  forgetLocale();
  EXPECT_EQ(made, 1) << "the OCR languages were asked for once and kept";
  EXPECT_EQ(a.ACP, ::GetACP());
  EXPECT_EQ(a.OCR, (std::optional<std::vector<std::string>>{{"cs"}}));
  EXPECT_EQ(b.OCR, a.OCR);
}

TEST(Display, DecimalMarkOfTheLocaleAnswer) {
  struct Case {
    const wchar_t* text;
    int n;
    std::int32_t want;
  } cases[] = {{L",", 2, 44}, {L".", 2, 46}, {L"", 1, 44}, {L"", 0, 44}, {L"\u066B", 2, 0x066B}};
  for (const auto& c : cases) EXPECT_EQ(decimalMarkOf(c.text, c.n), c.want) << c.n;
}
