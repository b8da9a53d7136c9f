// Reading windows and control texts of another process: the stand-in's
// edits, list boxes and its own text control.
#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/json.h"
#include "support/window_standin.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

namespace {

Reply call(const std::string& name, std::vector<core::json::Value> args, const Guard& guard = nullptr) {
  return Dispatch(name, args, guard);
}

std::string replyJSON(const Reply& r) { return core::json::Marshal(r); }

int countLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

class WindowText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin = new WindowStandin({L"edits", L"lists", L"custom"}); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  static WindowStandin* standin;
};
WindowStandin* WindowText::standin = nullptr;

}  // namespace

TEST_F(WindowText, InfoReadsAnotherProcessWindow) {
  WinInfo w = Info(standin->Window("edit"));
  EXPECT_EQ(w.H, standin->Window("edit"));
  EXPECT_EQ(w.Class, "Edit");
  EXPECT_EQ(w.Title, "") << "another program's control has no caption to read without a message";
  EXPECT_EQ(w.Parent, standin->Window("main"));
  EXPECT_EQ(w.ID, 101);
  EXPECT_EQ(w.PID, standin->Pid());
  EXPECT_TRUE(w.Visible);
  EXPECT_TRUE(w.Enabled);
  EXPECT_EQ(w.Rect.W(), 300);
  EXPECT_EQ(w.Rect.H(), 24);
  EXPECT_EQ(w.Text, "");
  EXPECT_FALSE(w.TextOK);

  WinInfo main = Info(standin->Window("main"));
  EXPECT_EQ(main.Title, "Korvel Standin – hlavní okno");
  EXPECT_EQ(main.Parent, 0u);
  EXPECT_NE(main.Style & WS_OVERLAPPEDWINDOW, 0u);
}

TEST_F(WindowText, InfoOfNoWindowIsEmpty) {
  EXPECT_EQ(replyJSON(call("Info", {core::json::Value(12345678u)})),
            R"({"r":[{"H":12345678,"Class":"","Title":"","Rect":{"L":0,"T":0,"R":0,"B":0},"Visible":false,)"
            R"("Enabled":false,"Parent":0,"Owner":0,"ID":0,"Style":0,"PID":0,"Text":"","TextOK":false}]})");
}

TEST_F(WindowText, ControlTextThroughTheDispatcher) {
  struct Case {
    std::string window;
    std::string want;
  };
  Case cases[] = {{"edit", R"({"r":["Příliš žluťoučký kůň"]})"}, {"password", R"({"r":[""]})"},
                  {"empty", R"({"r":[""]})"}};
  for (const auto& c : cases) {
    std::size_t mark = standin->Mark();
    EXPECT_EQ(replyJSON(call("ControlText", {core::json::Value(standin->Window(c.window))})), c.want) << c.window;
    auto lines = standin->LinesSince(mark);
    if (c.window == "password") {
      EXPECT_EQ(countLines(lines, "msg password"), 0) << "the password was asked for";
    }
    if (c.window == "empty") {
      EXPECT_EQ(countLines(lines, "msg empty 0x000E"), 1);
      EXPECT_EQ(countLines(lines, "msg empty 0x000D"), 0) << "an empty text needs no second message";
    }
  }
}

TEST_F(WindowText, TextsAtTheLengthLimit) {
  Handle big = standin->Window("custom");
  SetControlText(big, std::string(100000, 'a'));
  EXPECT_EQ(controlText(big), std::string(100000, 'a'));
  QuickText q = quickText(big);
  EXPECT_TRUE(q.textOK);
  EXPECT_EQ(q.text.size(), 100000u);

  SetControlText(big, std::string(99999, 'b') + "žz");
  Reply r = call("ControlText", {core::json::Value(big)});
  EXPECT_EQ(r.Status, "error");
  EXPECT_EQ(r.Msg, "control text is too long to read: value is unverified");
  EXPECT_EQ(r.Code, "");
  q = quickText(big);
  EXPECT_FALSE(q.textOK);
  EXPECT_TRUE(q.answered);
  EXPECT_EQ(q.text, "");
  SetControlText(big, "");
}

TEST_F(WindowText, SetControlTextWritesCzechLetters) {
  Handle edit = standin->Window("empty");
  EXPECT_EQ(replyJSON(call("SetControlText", {core::json::Value(edit), core::json::Value("Účetnictví 2026")})), "{}");
  EXPECT_EQ(controlText(edit), "Účetnictví 2026");
  SetControlText(edit, "");
  // A text with a NUL cannot be written: the message goes without a text.
  Handle custom = standin->Window("custom");
  SetControlText(custom, "před");
  std::size_t mark = standin->Mark();
  SetControlText(custom, std::string("a\0b", 3));
  std::string after = controlText(custom);
  EXPECT_NE(after, "a") << "a text cut at its NUL was written";
  EXPECT_EQ(countLines(standin->LinesSince(mark), "msg custom 0x000C"), after.empty() ? 1 : 0);
}

TEST_F(WindowText, GrowingTextIsReadAgainWithRoom) {
  Handle custom = standin->Window("custom");
  SetControlText(custom, "abc");
  ::SendMessageW(standin->Hwnd("custom"), WM_APP + 3, 5, 0);
  std::size_t mark = standin->Mark();
  EXPECT_EQ(controlText(custom), "abc+++++");
  auto lines = standin->LinesSince(mark);
  EXPECT_EQ(countLines(lines, "msg custom 0x000D 4"), 1);
  EXPECT_EQ(countLines(lines, "msg custom 0x000D 9"), 1);

  // A quick read does not read twice: the text is not whole.
  SetControlText(custom, "abc");
  ::SendMessageW(standin->Hwnd("custom"), WM_APP + 3, 5, 0);
  QuickText q = quickText(custom);
  EXPECT_FALSE(q.textOK);
  EXPECT_TRUE(q.answered);
}

TEST_F(WindowText, ListBoxItems) {
  struct Case {
    std::string window;
    int index;
    std::string want;
    bool ok;
  };
  Case cases[] = {
      {"list", 0, "Faktura č. 1", true},
      {"list", 1, "Příjemka", true},
      {"list", 2, std::string(), true},  // 400 units: filled below
      {"list", 3, "", false},            // 401 units
      {"list", 9, "", false},            // past the end
      {"combolist", 0, "Koruna česká", true},
      {"comboedit", 0, "", false},
      {"ownerlist", 0, "", false},  // owner-drawn without strings
  };
  std::string r400;
  for (int i = 0; i < 400; ++i) r400 += "ř";
  cases[2].want = r400;
  for (const auto& c : cases) {
    auto [text, ok] = ListBoxText(standin->Window(c.window), c.index);
    EXPECT_EQ(text, c.want) << c.window << " " << c.index;
    EXPECT_EQ(ok, c.ok) << c.window << " " << c.index;
  }
}

TEST(WindowTextPure, ListClassMustMatchExactly) {
  struct Case {
    std::string cls;
    bool list;
  } cases[] = {{"ListBox", true}, {"ComboLBox", true}, {"Listbox", false}, {"LISTBOX", false},
               {"combolbox", false}, {"ListBoxEx", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(listBoxClass(c.cls), c.list) << c.cls;
}

TEST(WindowTextPure, UTF16Bytes) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  Case cases[] = {
      {std::string("a\0b\0", 4), "ab"},
      {std::string("a\0\0\0b\0", 6), "a"},
      {std::string("\x0D\x01", 2), "č"},
      {std::string("a\0b", 3), "a"},                    // odd last byte ignored
      {std::string("\x00\xD8" "a\0", 4), "\xEF\xBF\xBD" "a"},  // unpaired surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16z(c.bytes), c.want);
}
