// "AccTree" against the window stand-in's scripted tree of accessible
// objects, read across processes through oleacc.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "support/window_standin.h"
#include "win32/accessibility/acc_tree.h"
#include "win32/dispatch/dispatch.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;
using korvel::test::WindowStandin;

namespace {

constexpr UINT kAccRefs = WM_APP + 5;

class AccTreeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    standin = new WindowStandin({L"acc"});
  }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }

  // The reply's two results: the nodes, one line each, and the error text.
  static std::pair<std::string, std::string> tree(const std::string& query) {
    return treeOf(standin->Window("acc"), query);
  }
  static std::pair<std::string, std::string> treeOf(Handle h, const std::string& query) {
    Value q;
    EXPECT_FALSE(core::json::Parse(query, q));
    Reply r = Dispatch("AccTree", {Value(h), q}, nullptr);
    EXPECT_EQ(r.Status, "") << r.Msg;
    if (r.Results.size() != 2) return {"?", "?"};
    std::string err;
    EXPECT_FALSE(core::json::Unmarshal(r.Results[1].text, err));
    if (r.Results[0].text == "null") return {"null", err};
    std::vector<AccNode> nodes;
    EXPECT_FALSE(core::json::Unmarshal(r.Results[0].text, nodes)) << r.Results[0].text;
    std::ostringstream out;
    for (const AccNode& n : nodes) {
      out << "[";
      if (n.Path)
        for (std::size_t i = 0; i < n.Path->size(); ++i) out << (i ? " " : "") << (*n.Path)[i];
      out << "] " << n.Role << " " << n.Name;
      if (!n.Value.empty()) out << " =" << n.Value;
      if (n.State) out << " s" << n.State;
      out << " k" << n.Kids << "\n";
    }
    return {out.str(), err};
  }

  // Waits until the stand-in reports that no caller holds a reference.
  static bool allReleased() {
    for (int i = 0; i < 100; ++i) {
      std::size_t mark = standin->Mark();
      ::SendMessageW(standin->Hwnd("acc"), kAccRefs, 0, 0);
      for (const auto& l : standin->LinesSince(mark))
        if (l == "accrefs 0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static WindowStandin* standin;
};

WindowStandin* AccTreeTest::standin = nullptr;

const char* const kWhole =
    "[] 10 Klient k5\n"
    "[0] 20 Skupina k3\n"
    "[0 0] 42 Pole =Příliš žluťoučký k0\n"
    "[0 1] 43 OK s1048576 k0\n"
    "[0 2] 33 Seznam k2\n"
    "[0 2 0] 34 Položka 1 k0\n"
    "[0 2 1] 34 Položka 2 k0\n"
    "[2] 20 Skryté s32768 k1\n"
    "[2 0] 42 Uvnitř k0\n"
    "[3] 20 Hloubka 1 k1\n"
    "[3 0] 20 Hloubka 2 k1\n"
    "[3 0 0] 20 Hloubka 3 k1\n"
    "[3 0 0 0] 20 Hloubka 4 k1\n"
    "[3 0 0 0 0] 20 Hloubka 5 k1\n"
    "[3 0 0 0 0 0] 20 Hloubka 6 k1\n"
    "[3 0 0 0 0 0 0] 20 Hloubka 7 k1\n"
    "[3 0 0 0 0 0 0 0] 20 Hloubka 8 k0\n"
    "[4] -1  s4294967295 k0\n";

}  // namespace

TEST_F(AccTreeTest, ListsTheTreeWithinItsLimits) {
  struct Case {
    const char* query;
    std::string want;
  } cases[] = {
      {R"({"Depth":20,"Limit":100})", kWhole},
      {R"({"depth":0,"limit":5})", "[] 10 Klient k5\n"},
      {R"({"Depth":2,"Limit":100,"Leaf":[33,10]})",
       "[] 10 Klient k5\n[0] 20 Skupina k3\n[0 0] 42 Pole =Příliš žluťoučký k0\n[0 1] 43 OK s1048576 k0\n"
       "[0 2] 33 Seznam k2\n[2] 20 Skryté s32768 k1\n[2 0] 42 Uvnitř k0\n[3] 20 Hloubka 1 k1\n"
       "[3 0] 20 Hloubka 2 k1\n[4] -1  s4294967295 k0\n"},
      {R"({"Depth":3,"Limit":100,"Leaf":[33]})",
       "[] 10 Klient k5\n[0] 20 Skupina k3\n[0 0] 42 Pole =Příliš žluťoučký k0\n[0 1] 43 OK s1048576 k0\n"
       "[0 2] 33 Seznam k2\n[2] 20 Skryté s32768 k1\n[2 0] 42 Uvnitř k0\n[3] 20 Hloubka 1 k1\n"
       "[3 0] 20 Hloubka 2 k1\n[3 0 0] 20 Hloubka 3 k1\n[4] -1  s4294967295 k0\n"},
      // Hidden nodes and their subtrees are left out; so is the node whose
      // state reads as all bits.
      {R"({"Depth":1,"Limit":100,"VisibleOnly":true})", "[] 10 Klient k5\n[0] 20 Skupina k3\n[3] 20 Hloubka 1 k1\n"},
      {R"({"Path":[0,2],"Depth":5,"Limit":100,"Leaf":[33]})",
       "[0 2] 33 Seznam k2\n[0 2 0] 34 Položka 1 k0\n[0 2 1] 34 Položka 2 k0\n"},
      {R"({"Path":[0,1],"Depth":5,"Limit":100})", "[0 1] 43 OK s1048576 k0\n"},
      {R"({"Path":[2],"Depth":5,"Limit":100,"VisibleOnly":true})", "null"},
      {R"({"Depth":20,"Limit":4})",
       "[] 10 Klient k5\n[0] 20 Skupina k3\n[0 0] 42 Pole =Příliš žluťoučký k0\n[0 1] 43 OK s1048576 k0\n"},
      {R"({"Depth":20,"Limit":0})", "null"},
      {R"({"Depth":20,"Limit":-3})", "null"},
  };
  for (const auto& c : cases) {
    auto [nodes, err] = tree(c.query);
    EXPECT_EQ(nodes, c.want) << c.query;
    EXPECT_EQ(err, "") << c.query;
  }
  EXPECT_TRUE(allReleased()) << standin->Record();
}

TEST_F(AccTreeTest, TheClientObjectHasNoPath) {
  Value q;
  ASSERT_FALSE(core::json::Parse(R"({"Depth":1,"Limit":2})", q));
  Reply r = Dispatch("AccTree", {Value(standin->Window("acc")), q}, nullptr);
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Results[0].text.rfind(R"([{"Path":null,"Role":10,"Name":"Klient",)", 0), 0u) << r.Results[0].text;
  EXPECT_NE(r.Results[0].text.find(R"({"Path":[0],"Role":20,"Name":"Skupina",)"), std::string::npos);
}

TEST_F(AccTreeTest, TheStartNodeAloneIsReadWhenTheLimitIsOne) {
  tree(R"({"Depth":1,"Limit":1})");  // the window's object is made once
  std::size_t mark = standin->Mark();
  auto [nodes, err] = tree(R"({"Depth":5,"Limit":1})");
  EXPECT_EQ(nodes, "[] 10 Klient k5\n");
  for (const auto& l : standin->LinesSince(mark))
    if (l.rfind("acc ", 0) == 0 && l != "acc getobject") {
      EXPECT_EQ(l.rfind("acc Klient ", 0), 0u) << l;
    }
  EXPECT_TRUE(allReleased()) << standin->Record();
}

TEST_F(AccTreeTest, APathThatCannotBeFollowedFails) {
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      {R"({"Path":[5],"Limit":10})", "accessible node [5] is gone (level 1 has 5 children)"},
      {R"({"Path":[-1],"Limit":10})", "accessible node [-1] is gone (level 1 has 5 children)"},
      {R"({"Path":[1],"Limit":10})", "accessible node [1] is gone (level 1 has 5 children)"},
      {R"({"Path":[0,2,7],"Limit":10})", "accessible node [0 2 7] is gone (level 3 has 2 children)"},
      {R"({"Path":[0,1,0],"Limit":10})", "accessible node [0 1 0] is gone (level 3 has 0 children)"},
  };
  for (const auto& c : cases) {
    auto [nodes, err] = tree(c.query);
    EXPECT_EQ(nodes, "null") << c.query;
    EXPECT_EQ(err, c.want) << c.query;
  }
  auto [nodes, err] = treeOf(0x12345678, R"({"Limit":10})");
  EXPECT_EQ(nodes, "null");
  EXPECT_EQ(err.rfind("no accessible object for window 0x12345678 (0x", 0), 0u) << err;
  EXPECT_TRUE(allReleased()) << standin->Record();
}

TEST_F(AccTreeTest, AProgramThatStoppedAnsweringIsRefusedInTime) {
  standin->Hang();
  auto began = std::chrono::steady_clock::now();
  auto [nodes, err] = tree(R"({"Depth":20,"Limit":100})");
  auto took = std::chrono::steady_clock::now() - began;
  standin->Wake();
  EXPECT_EQ(nodes, "null");
  std::ostringstream want;
  want << "window 0x" << std::hex << standin->Window("acc") << " is not responding";
  EXPECT_EQ(err, want.str());
  EXPECT_LT(took, std::chrono::seconds(15)) << "the stand-in wakes by itself after 20 s";
  EXPECT_EQ(tree(R"({"Depth":0,"Limit":1})").first, "[] 10 Klient k5\n");
}

TEST(AccVTCall, RefusesASlotPastTheTable) {
  EXPECT_THROW(accVTCall(nullptr, 32, {}), std::exception);
}
