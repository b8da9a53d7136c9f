// Status bars and tree views of another process, read through a block of
// memory placed in it.
#include <gtest/gtest.h>

#include <chrono>

#include "core/failure.h"
#include "core/json.h"
#include "support/window_standin.h"
#include "win32/window/control_memory.h"
#include "win32/dispatch/dispatch.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::Failure& e) {
    return e.Status + ": " + e.Msg;
  }
  return "";
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(StatusBars, PartsOfAnotherProcess) {
  WindowStandin standin({L"status"});
  Reply r = Dispatch("StatusParts", {core::json::Value(standin.Window("status3"))}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), R"({"r":[["Účetní jednotka: Nováková","","Řádků: 12"]]})");

  auto long1000 = StatusParts(standin.Window("status1000"));
  ASSERT_EQ(long1000.size(), 1u);
  EXPECT_EQ(long1000[0], repeat("č", 1000));

  using std::chrono::milliseconds;
  struct Case {
    std::string window;
    std::string want;
  } cases[] = {
      {"status33", "error: status bar parts are unverified"},
      {"status0", "error: status bar parts are unverified"},
      {"status1001", "error: status bar text is too long: unverified"},
      {"statuschange", "error: status bar changed while it was read: unverified"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf([&] { statusPartsWithin(standin.Window(c.window), milliseconds(0)); }), c.want) << c.window;

  // Through the dispatcher the retries run their whole time before the failure.
  Reply none = Dispatch("StatusParts", {core::json::Value(standin.Window("status0"))}, nullptr);
  EXPECT_EQ(none.Status, "error");
  EXPECT_EQ(none.Msg, "status bar parts are unverified");
}

TEST(StatusBars, BusyProgram) {
  WindowStandin standin({L"status"});
  standin.Hang();
  EXPECT_EQ(failureOf([&] { statusPartsWithin(standin.Window("status3"), std::chrono::milliseconds(0)); }),
            "error: the program does not respond (busy): its status bar is unverified; try again in a moment");
  standin.Wake();
}

TEST(TreeViews, ItemsInWalkOrderWithCzechANSITexts) {
  WindowStandin standin({L"tree"});
  auto items = TreeItems(standin.Window("tree"));
  ASSERT_TRUE(items);
  // 4 accounts, Zboží and 2000 of its 2500 children, the long item,
  // Hloubka and its 300 levels.
  ASSERT_EQ(items->size(), 4u + 1 + 2000 + 1 + 1 + 300);
  const auto& v = *items;
  struct Want {
    std::size_t at;
    std::string name, group;
    int level;
    bool folder;
    int image;
  } wants[] = {
      {0, "Účty", "", 0, true, 1},
      {1, "Pokladna", "Účty", 1, false, 2},
      {2, "Banka", "Účty", 1, true, 3},
      {3, "Česká spořitelna", "Účty > Banka", 2, false, 4},
      {4, "Zboží", "", 0, true, 5},
      {5, "Položka 0", "Zboží", 1, false, 0},
      {2004, "Položka 1999", "Zboží", 1, false, 1999 % 7},
      {2006, "Hloubka", "", 0, true, 0},
      {2007, "úroveň 1", "Hloubka", 1, true, 0},
      {2008, "úroveň 2", "Hloubka > úroveň 1", 2, true, 0},
      {2306, "úroveň 300", "", 300, false, 0},
  };
  for (const auto& w : wants) {
    ASSERT_LT(w.at, v.size());
    EXPECT_EQ(v[w.at].Name, w.name) << w.at;
    if (w.at != 2306) {
      EXPECT_EQ(v[w.at].Group, w.group) << w.at;
    }
    EXPECT_EQ(v[w.at].Level, w.level) << w.at;
    EXPECT_EQ(v[w.at].Folder, w.folder) << w.at;
    EXPECT_EQ(v[w.at].Image, w.image) << w.at;
    EXPECT_NE(v[w.at].Item, 0u);
  }
  // The long item is cut at 899 bytes of Windows-1250.
  EXPECT_EQ(v[2005].Name, "ř" + std::string(898, 'a')) << v[2005].Name.size();
  EXPECT_EQ(v[2005].Level, 0);
}

TEST(TreeViews, EmptyTreeAndNoProcess) {
  WindowStandin standin({L"edits"});
  // An edit answers no tree message: an empty tree.
  EXPECT_EQ(core::json::Marshal(Dispatch("TreeItems", {core::json::Value(standin.Window("edit"))}, nullptr)),
            R"({"r":[null]})");
  Reply r = Dispatch("TreeItems", {core::json::Value(0x7FFFFFF0u)}, nullptr);
  EXPECT_EQ(r.Status, "error");
  EXPECT_EQ(r.Msg.rfind("cannot read the tree: OpenProcess: ", 0), 0u) << r.Msg;
}

TEST(ControlMemory, SixtyFourBitTargetsAreToldApart) {
  struct Case {
    bool system64, wow64, want;
  } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) EXPECT_EQ(has64BitPointers(c.system64, c.wow64), c.want) << c.system64 << c.wow64;
}

TEST(ControlMemory, AnsiTextsAreWindows1250) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"\xE8\xF8\x9E", "čřž"},
      {"\x8A\x9A\xBE", "Šš\xC4\xBE"},  // Š š ľ
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ansi(c.bytes), c.want);
}
