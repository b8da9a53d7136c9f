// Listing another program's windows, finding the window under a point and
// the chains of windows with their parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/json.h"
#include "support/window_standin.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/chain.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/enumeration.h"
#include "win32/window/hit_test.h"
#include "win32/input/input.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

bool contains(const std::vector<Handle>& list, Handle h) { return std::find(list.begin(), list.end(), h) != list.end(); }

POINT centre(Handle h) {
  Rect r = WindowRect(h);
  return {(r.L + r.R) / 2, (r.T + r.B) / 2};
}

// A guard that refuses the reading of one window.
Guard refusing(Handle refused, bool refuseText = false) {
  return [=](const std::string& name, const Action&, const Args& args) -> core::Error {
    if (name == "ControlText" && refuseText) return core::Error::New("no text");
    if (name == "Info" && std::any_cast<Handle>(args.at(0)) == refused) return core::Error::New("not the program's window");
    return {};
  };
}

class Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Above other programs' windows, so the points tested are the stand-in's.
    standin = new WindowStandin({L"edits", L"group", L"nest", L"dialog", L"topmost"});
  }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  static WindowStandin* standin;
};
WindowStandin* Windows::standin = nullptr;

}  // namespace

TEST_F(Windows, TopWindowsOfTheProcess) {
  auto tops = TopWindows({standin->Pid()});
  EXPECT_TRUE(contains(tops, standin->Window("main")));
  EXPECT_TRUE(contains(tops, standin->Window("dialog")));
  EXPECT_FALSE(contains(tops, standin->Window("edit"))) << "a child is no top window";
  EXPECT_TRUE(TopWindows({}).empty());
  EXPECT_EQ(core::json::Marshal(Dispatch("TopWindowInfos", {core::json::Value::object()}, nullptr)), R"({"r":[[]]})");

  auto all = TopLevelWindows();
  EXPECT_TRUE(contains(all, standin->Window("main")));
  EXPECT_GE(all.size(), tops.size());

  auto infoList = TopWindowInfos({standin->Pid()});
  ASSERT_EQ(infoList.size(), tops.size());
  for (const auto& w : infoList) EXPECT_EQ(w.PID, standin->Pid());
}

TEST_F(Windows, ChildrenIncludeGrandchildren) {
  auto kids = Children(standin->Window("main"));
  for (const char* name : {"edit", "password", "group", "n0", "n5", "n9"})
    EXPECT_TRUE(contains(kids, standin->Window(name))) << name;
  EXPECT_TRUE(Children(standin->Window("n9")).empty());
  EXPECT_TRUE(Children(0x7FFFFFF0).empty());

  auto list = ChildInfos(standin->Window("main"));
  ASSERT_EQ(list.size(), kids.size());
  auto edit = std::find_if(list.begin(), list.end(), [&](const WinInfo& w) { return w.H == standin->Window("edit"); });
  ASSERT_NE(edit, list.end());
  EXPECT_EQ(edit->Text, "Příliš žluťoučký kůň");
  EXPECT_TRUE(edit->TextOK);
  auto pw = std::find_if(list.begin(), list.end(), [&](const WinInfo& w) { return w.H == standin->Window("password"); });
  EXPECT_EQ(pw->Text, "");
  EXPECT_TRUE(pw->TextOK);
  EXPECT_EQ(core::json::Marshal(Dispatch("ChildInfos", {core::json::Value(standin->Window("n9"))}, nullptr)),
            R"({"r":[[]]})");
  EXPECT_EQ(TopChild(standin->Window("n8")), standin->Window("n9"));
}

TEST_F(Windows, EnumerationsAtTheSameTimeEachGetTheirWholeList) {
  const auto want = Children(standin->Window("main"));
  const auto wantTops = TopWindows({standin->Pid()});
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        if (t % 2 ? Children(standin->Window("main")) != want : TopWindows({standin->Pid()}) != wantTops) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(Windows, WindowAtPointSeesThroughPlainLabels) {
  Rect edit = WindowRect(standin->Window("gedit"));
  Rect notify = WindowRect(standin->Window("gnotify"));
  POINT overLabel{edit.L + 10, edit.T + 5};
  ASSERT_EQ(ToHandle(::WindowFromPoint(overLabel)), standin->Window("glabel")) << "the label lies over the field";
  struct Case {
    const char* what;
    POINT p;
    std::string want;
  };
  Case cases[] = {
      {"a plain label over a field", overLabel, "gedit"},
      {"the field's bottom edge is not in it", {edit.L + 10, edit.B}, "group"},
      {"the last row of the field", {edit.L + 10, edit.B - 1}, "gedit"},
      {"a label that wants clicks", {notify.L + 10, notify.T + 2}, "gnotify"},
      {"a label over the group box only", centre(standin->Window("glone")), "group"},
      {"the innermost of nested windows", centre(standin->Window("n9")), "n9"},
      {"an edit", centre(standin->Window("edit")), "edit"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowAtPoint(c.p.x, c.p.y), standin->Window(c.want)) << c.what;
}

TEST_F(Windows, PointChainsAreCutAtTheFirstRefusedWindow) {
  POINT p = centre(standin->Window("n9"));
  auto [h, chain] = PointChain(p.x, p.y);
  EXPECT_EQ(h, standin->Window("n9"));
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->size(), 8u) << "a chain holds the window and 7 parents";
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*chain)[i].H, standin->Window("n" + std::to_string(9 - i)));
  EXPECT_EQ(chainOf(standin->Window("edit"))->size(), 2u);
  EXPECT_FALSE(chainOf(0));

  std::vector<core::json::Value> at{p.x, p.y};
  struct Case {
    std::string refused;
    std::size_t want;
  } cases[] = {{"n7", 2}, {"n9", 0}, {"main", 8}};
  for (const auto& c : cases) {
    Reply r = Dispatch("PointChain", at, refusing(standin->Window(c.refused)));
    ASSERT_EQ(r.Status, "") << r.Msg;
    ASSERT_EQ(r.Results.size(), 2u);
    EXPECT_EQ(r.Results[0].text, std::to_string(standin->Window("n9"))) << "the handle stays";
    core::json::Value chainJSON;
    ASSERT_FALSE(core::json::Parse(r.Results[1].text, chainJSON));
    ASSERT_TRUE(chainJSON.is_array()) << r.Results[1].text;
    EXPECT_EQ(chainJSON.size(), c.want) << "refused " << c.refused;
  }
  Reply none = Dispatch("PointChain", {core::json::Value(-30000), core::json::Value(-30000)}, nullptr);
  EXPECT_EQ(core::json::Marshal(none), R"({"r":[0,null]})");
}

TEST_F(Windows, ChainTextOnlyWhenTheGuardAllowsIt) {
  WindowChain chain = chainOf(standin->Window("edit"));
  auto tested = std::any_cast<WindowChain>(GuardChain(chain, refusing(0), true));
  ASSERT_EQ(tested->size(), 2u);
  EXPECT_EQ((*tested)[0].Text, "Příliš žluťoučký kůň");
  EXPECT_TRUE((*tested)[0].TextOK);
  EXPECT_EQ((*tested)[1].Text, "") << "only the first window gets its text";
  EXPECT_FALSE((*tested)[1].TextOK);

  tested = std::any_cast<WindowChain>(GuardChain(chain, refusing(0, true), true));
  EXPECT_EQ((*tested)[0].Text, "");
  EXPECT_FALSE((*tested)[0].TextOK);
  tested = std::any_cast<WindowChain>(GuardChain(chain, refusing(0), false));
  EXPECT_FALSE((*tested)[0].TextOK) << "rows without the text flag get no text";
  tested = std::any_cast<WindowChain>(GuardChain(chain, nullptr, true));
  EXPECT_TRUE((*tested)[0].TextOK);
}

TEST_F(Windows, TheDialogIsAStandardOne) {
  EXPECT_EQ(ClassName(standin->Window("dialog")), "#32770");
  EXPECT_EQ(WindowTitle(standin->Window("dialog")), "Upozornění");
  EXPECT_EQ(ownerOf(standin->Window("dialog")), standin->Window("main"));
}
