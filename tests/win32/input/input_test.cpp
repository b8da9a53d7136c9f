// Keys, clicks and the wheel sent with SendInput land in another program
// where it records them; focus and the focus chain.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/failure.h"
#include "core/json.h"
#include "support/dialogs.h"
#include "support/window_standin.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"
#include "win32/input/input.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

POINT centre(Handle h) {
  Rect r = WindowRect(h);
  return {(r.L + r.R) / 2, (r.T + r.B) / 2};
}

// The client coordinates of a screen point in a window, as the stand-in records clicks.
std::string clientOf(HWND w, POINT p) {
  ::ScreenToClient(w, &p);
  return std::to_string(p.x) + " " + std::to_string(p.y);
}

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin = new WindowStandin({L"edits", L"nest", L"topmost", L"right", L"active"}); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    // Other test programs open windows on the same screen at the same time
    // (the app's own dialogs take the foreground): bring the stand-in to the
    // front until it stays there.
    for (int i = 0; i < 100 && ForegroundWindow() != standin->Window("main"); ++i) {
      try {
        FocusWindow(standin->Window("main"));
      } catch (const core::Failure&) {
        ::Sleep(50);
      }
    }
    ASSERT_EQ(ForegroundWindow(), standin->Window("main"));
    // The stand-in moves the focus to its edit when it handles its activation.
    for (int i = 0; i < 250 && std::get<0>(FocusedWindow()) != standin->Window("edit"); ++i) ::Sleep(20);
  }
  static WindowStandin* standin;
};
WindowStandin* Input::standin = nullptr;

}  // namespace

TEST_F(Input, KeysReachTheFocusedEdit) {
  auto [focus, ok] = FocusedWindow();
  ASSERT_TRUE(ok);
  ASSERT_EQ(focus, standin->Window("edit"));
  std::size_t mark = standin->Mark();
  Reply r = Dispatch("SendKeys",
                     {core::json::Value::parse(R"([{"Vk":75,"Scan":0,"Flags":0},{"Vk":75,"Scan":0,"Flags":2},)"
                                               R"({"Vk":0,"Scan":269,"Flags":4},{"Vk":0,"Scan":269,"Flags":6}])")},
                     nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{}");
  ASSERT_TRUE(standin->WaitForLine("char edit 269", mark)) << standin->Record();
  auto lines = standin->LinesSince(mark);
  EXPECT_EQ(count(lines, "key edit down 75"), 1);
  EXPECT_EQ(count(lines, "char edit 107"), 1);  // k
  EXPECT_NE(controlText(standin->Window("edit")).find("kč"), std::string::npos);
  SendKeys({});
}

TEST_F(Input, SendKeysToTypesOnlyIntoTheWindowInFront) {
  WindowStandin other({L"edits"});
  // The new window's own activation may still be on its way: bring the main
  // window forward until it stays in front.
  Handle main = standin->Window("main");
  ASSERT_TRUE(test::WaitFor([&] {
    FocusWindow(main);
    if (ForegroundWindow() != main) return false;
    ::Sleep(200);
    return ForegroundWindow() == main;
  }));
  std::size_t mark = standin->Mark(), otherMark = other.Mark();
  std::vector<KeybdInput> a{{0x41, 0, 0}, {0x41, 0, 2}};
  EXPECT_FALSE(SendKeysTo(a, other.Window("main"))) << "a window behind others";
  EXPECT_FALSE(SendKeysTo(a, 0));
  EXPECT_TRUE(SendKeysTo(a, standin->Window("main"))) << "the top window of the focused edit";
  EXPECT_TRUE(SendKeysTo(a, standin->Window("edit")));
  ASSERT_TRUE(standin->WaitFor([&](const std::string&) { return count(standin->LinesSince(mark), "key edit down 65") == 2; }, mark));
  EXPECT_EQ(count(other.LinesSince(otherMark), "key edit down 65"), 0);
}

TEST_F(Input, ClicksLandWhereTheyAreAimed) {
  HWND n9 = standin->Hwnd("n9");
  POINT p = centre(standin->Window("n9"));
  std::string at = clientOf(n9, p);
  struct Case {
    int button, count;
    std::string line;
    int want;
  } cases[] = {{0, 1, "click n9 L " + at, 1}, {1, 1, "click n9 R " + at, 1}, {2, 2, "click n9 L " + at, 2},
               {0, 0, "click n9 L " + at, 0}};
  for (const auto& c : cases) {
    std::size_t mark = standin->Mark();
    ClickAt(p.x, p.y, c.button, c.count);
    ClickAt(p.x + 1, p.y, 0, 1);  // a last click to wait for
    ASSERT_TRUE(standin->WaitForLine("click n9 L " + clientOf(n9, {p.x + 1, p.y}), mark))
        << c.button << " x" << c.count << "\n" << standin->Record();
    EXPECT_EQ(count(standin->LinesSince(mark), c.line), c.want) << c.button << " x" << c.count;
  }
  POINT cur{};
  ::GetCursorPos(&cur);
  EXPECT_EQ(cur.x, p.x + 1);
}

TEST_F(Input, ClickAtIfAcceptsEightAncestors) {
  HWND n9 = standin->Hwnd("n9");
  POINT p = centre(standin->Window("n9"));
  std::string line = "click n9 L " + clientOf(n9, p);
  struct Case {
    std::string target;
    bool want;
  } cases[] = {{"n9", true}, {"n1", true}, {"n0", false}, {"main", false}, {"edit", false}};
  for (const auto& c : cases) {
    std::size_t mark = standin->Mark();
    EXPECT_EQ(ClickAtIf(p.x, p.y, 0, 1, standin->Window(c.target)), c.want) << c.target;
    ClickAt(p.x + 2, p.y, 0, 1);
    ASSERT_TRUE(standin->WaitForLine("click n9 L " + clientOf(n9, {p.x + 2, p.y}), mark));
    EXPECT_EQ(count(standin->LinesSince(mark), line), c.want ? 1 : 0) << c.target;
  }
}

TEST_F(Input, WheelTurnsAsOneRecord) {
  POINT p = centre(standin->Window("edit"));
  std::size_t mark = standin->Mark();
  EXPECT_EQ(core::json::Marshal(Dispatch("WheelAt", {p.x, p.y, -3}, nullptr)), "{}");
  ASSERT_TRUE(standin->WaitFor([](const std::string& l) { return l.rfind("wheel ", 0) == 0; }, mark));
  for (const auto& l : standin->LinesSince(mark))
    if (l.rfind("wheel ", 0) == 0) {
      EXPECT_EQ(l.substr(l.rfind(' ') + 1), "-360") << l;
    }
}

TEST_F(Input, FocusChainIsCutByTheGuard) {
  Handle edit = standin->Window("edit"), main = standin->Window("main");
  auto refusing = [](Handle refused) -> Guard {
    return [=](const std::string& name, const Action&, const Args& args) -> core::Error {
      if (name == "Info" && std::any_cast<Handle>(args.at(0)) == refused) return core::Error::New("not the program's window");
      return {};
    };
  };
  Reply all = Dispatch("FocusChain", {}, refusing(0));
  ASSERT_EQ(all.Status, "");
  ASSERT_EQ(all.Results.size(), 3u);
  EXPECT_EQ(all.Results[0].text, std::to_string(edit));
  EXPECT_EQ(all.Results[1].text, "true");
  std::optional<std::vector<WinInfo>> chain;
  ASSERT_FALSE(core::json::Unmarshal(all.Results[2].text, chain));
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].H, edit);
  EXPECT_TRUE((*chain)[0].TextOK);
  EXPECT_NE((*chain)[0].Text, "");
  EXPECT_EQ((*chain)[1].H, main);

  Reply cut = Dispatch("FocusChain", {}, refusing(main));
  ASSERT_FALSE(core::json::Unmarshal(cut.Results[2].text, chain));
  EXPECT_EQ(chain->size(), 1u);
  Reply none = Dispatch("FocusChain", {}, refusing(edit));
  EXPECT_EQ(none.Results[0].text, std::to_string(edit)) << "the handle is still answered";
  EXPECT_EQ(none.Results[2].text, "[]");
}

TEST_F(Input, ForegroundQuestions) {
  EXPECT_EQ(ForegroundProgram(), "window_standin.exe");
  EXPECT_TRUE(InputDesktopReady());
  EXPECT_FALSE(RemoteSession());
  EXPECT_EQ(rdpHint(), "");
  EXPECT_TRUE(BringToFront(standin->Window("main")));
  EXPECT_TRUE(RaiseWindow(standin->Window("main")));
  EXPECT_NE(::GetWindowLongW(standin->Hwnd("main"), GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "a topmost window stays so";
  WindowStandin plain({L"edits"});
  EXPECT_TRUE(RaiseWindow(plain.Window("main")));
  EXPECT_EQ(::GetWindowLongW(plain.Hwnd("main"), GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "raised, not made topmost";
  EXPECT_FALSE(RaiseWindow(0x7FFFFFF0));
  EXPECT_NE(KeyboardLayout(standin->Window("main")), 0u);
  EXPECT_NE(LoadKeyboardLayout("00000405"), 0u);
  EXPECT_EQ(KeyboardLayout(0x7FFFFFF0), reinterpret_cast<Handle>(::GetKeyboardLayout(0)))
      << "an unknown window gives the calling thread's layout";
}

TEST(InputPure, VirtualDesktopCoordinates) {
  struct Case {
    int v, origin, extent;
    std::int32_t want;
  } cases[] = {
      {0, 0, 1920, 0},       {960, 0, 1920, 32768},   {1919, 0, 1920, 65502}, {-1920, -1920, 3840, 0},
      {0, -1920, 3840, 32768}, {5, 0, 0, 327680},       {5, 0, -4, 327680},      {-1, 0, 1920, -33},
  };
  for (const auto& c : cases) EXPECT_EQ(virtualCoord(c.v, c.origin, c.extent), c.want) << c.v << " " << c.extent;
}
