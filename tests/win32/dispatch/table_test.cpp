// The operation table: its rows, their window positions and flags.
#include <gtest/gtest.h>

#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"

using namespace korvel;
using namespace korvel::win32;

TEST(OperationTable, HoldsEveryOperationOnce) {
  EXPECT_EQ(ActionTable().size(), 89u);
  EXPECT_EQ(kActionCount, 89u);
  EXPECT_EQ(FindAction("Batch"), nullptr);
  EXPECT_EQ(FindAction("controlText"), nullptr);
  EXPECT_EQ(FindAction("info"), nullptr);
  ASSERT_NE(FindAction("ControlText"), nullptr);
  int chains = 0, texts = 0, windows = 0, errors = 0, atZero = 0;
  for (const auto& [name, a] : ActionTable()) {
    chains += a.Chain;
    texts += a.Text;
    windows += !a.Win.empty();
    atZero += a.Win == std::vector<int>{0};
    errors += a.Fn.lastIsError;
  }
  EXPECT_EQ(chains, 2);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(windows, 27);
  EXPECT_EQ(atZero, 25);
  EXPECT_EQ(errors, 21);
  EXPECT_EQ(TableMismatches(), std::vector<std::string>{});
}

TEST(OperationTable, RowsThatOthersReadClosely) {
  struct Case {
    const char* name;
    std::vector<int> win;
    bool chain, text, lastIsError;
    std::size_t params;
  };
  Case cases[] = {
      {"SendKeysTo", {1}, false, false, false, 2},
      {"ClickAtIf", {4}, false, false, false, 5},
      {"FocusChain", {}, true, true, false, 0},
      {"PointChain", {}, true, false, false, 2},
      {"SendTimeout", {0}, false, false, false, 5},
      {"Post", {0}, false, false, false, 4},
      {"ReadFile", {}, false, false, true, 1},
      {"DBOpen", {}, false, false, true, 2},
      {"Getenv", {}, false, false, false, 1},
      {"GlyphImageSets", {}, false, false, false, 5},
      {"ONIXAPI", {}, false, false, false, 4},
  };
  for (const auto& c : cases) {
    const Action* a = FindAction(c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->Win, c.win) << c.name;
    EXPECT_EQ(a->Chain, c.chain) << c.name;
    EXPECT_EQ(a->Text, c.text) << c.name;
    EXPECT_EQ(a->Fn.lastIsError, c.lastIsError) << c.name;
    EXPECT_EQ(a->Fn.params.size(), c.params) << c.name;
  }
}

TEST(OperationTable, CapsAnswersTheFeatureWordsInOrder) {
  EXPECT_EQ(Caps(), (std::vector<std::string>{"batch", "chain", "calm", "pin", "exportview", "lbtexts",
                                              "sessionprograms", "onixapi", "documents", "krosaccount", "raise",
                                              "monitordpi", "programwords", "readdocument", "folderdirs",
                                              "ownstart", "loginconn", "foregroundprogram"}));
}
