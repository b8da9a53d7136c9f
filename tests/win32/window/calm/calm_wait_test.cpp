// The calm wait: the rule of one look, and waits on a still program, on one
// that keeps opening windows, on a dialog alone and on a hung program.
#include <gtest/gtest.h>

#include <chrono>

#include "core/json.h"
#include "support/window_standin.h"
#include "win32/window/calm_wait.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/enumeration.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

WinInfo window(Handle h, std::string cls, std::string title, int w, int hgt) {
  WinInfo i;
  i.H = h;
  i.Class = std::move(cls);
  i.Title = std::move(title);
  i.Rect = {100, 100, 100 + w, 100 + hgt};
  return i;
}

}  // namespace

TEST(CalmLook, WhichWindowsCountAndWhichIsMain) {
  struct Case {
    const char* what;
    std::vector<WinInfo> windows;
    std::string signature;
    Handle main;
  } cases[] = {
      {"nothing", {}, "", 0},
      {"a program window", {window(0x1a2b3c, "Afx:400000", "POHODA", 800, 600)}, "1a2b3c,", 0x1a2b3c},
      {"help windows are left out", {window(0x10, "HH Parent", "Nápověda", 800, 600)}, "", 0},
      {"41 pixels wide counts, 40 does not",
       {window(0x11, "W", "a", 40, 100), window(0x12, "W", "b", 41, 100)}, "12,", 0x12},
      {"21 pixels high counts, 20 does not",
       {window(0x13, "W", "a", 100, 20), window(0x14, "W", "b", 100, 21)}, "14,", 0x14},
      {"no title and no dialog", {window(0x15, "W", "", 300, 300)}, "", 0},
      {"a dialog counts but is never main", {window(0x16, "#32770", "", 300, 300)}, "16,", 0},
      {"the largest window is main",
       {window(0x21, "W", "small", 100, 100), window(0x22, "W", "big", 400, 400), window(0x23, "#32770", "huge", 900, 900)},
       "21,22,23,", 0x22},
      {"of equal areas the first stays",
       {window(0x31, "W", "a", 200, 100), window(0x32, "W", "b", 100, 200)}, "31,32,", 0x31},
  };
  for (const auto& c : cases) {
    CalmLook look = calmSignature(c.windows);
    EXPECT_EQ(look.signature, c.signature) << c.what;
    EXPECT_EQ(look.main, c.main) << c.what;
  }
}

TEST(WaitCalm, StillProgramIsCalm) {
  WindowStandin standin({L"edits"});
  std::set<std::uint32_t> pids{standin.Pid()};
  EXPECT_TRUE(WaitCalm(pids, 5000));
  EXPECT_EQ(core::json::Marshal(Dispatch("WaitCalm",
                                         {core::json::Value::parse("{\"" + std::to_string(standin.Pid()) + "\":true}"),
                                          core::json::Value(5000)},
                                         nullptr)),
            R"({"r":[true]})");
  EXPECT_FALSE(WaitCalm(pids, 0)) << "no time, no look";
  EXPECT_FALSE(WaitCalm(pids, -5));
}

TEST(WaitCalm, WindowsAppearingMidwayKeepItFromCalm) {
  // The stand-in opens a new top window each time its main window is asked
  // whether it answers: every look after the first answer differs.
  WindowStandin standin({L"spawn"});
  EXPECT_FALSE(WaitCalm({standin.Pid()}, 1500));
  EXPECT_GT(TopWindows({standin.Pid()}).size(), 2u) << "the windows did appear";
}

TEST(WaitCalm, DialogAloneHasNoMainWindow) {
  WindowStandin standin({L"nomain", L"dialog"});
  EXPECT_EQ(calmLook({standin.Pid()}).main, 0u);
  EXPECT_NE(calmLook({standin.Pid()}).signature, "");
  EXPECT_FALSE(WaitCalm({standin.Pid()}, 500));
}

TEST(WaitCalm, HungMainWindowIsNotCalm) {
  WindowStandin standin({L"edits"});
  standin.Hang();
  EXPECT_FALSE(WaitCalm({standin.Pid()}, 800));
  standin.Wake();
  EXPECT_TRUE(WaitCalm({standin.Pid()}, 5000));
}

TEST(Pause, OutOfRangeIsClamped) {
  Pause(-1);
  EXPECT_EQ(core::json::Marshal(Dispatch("Pause", {core::json::Value(0)}, nullptr)), "{}");
  // Unclamped, this would wait for almost 28 hours.
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(core::json::Marshal(Dispatch("Pause", {core::json::Value(100'000'000)}, nullptr)), "{}");
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_LT(waited, std::chrono::minutes(2));
}
