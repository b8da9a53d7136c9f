#include <gtest/gtest.h>

#include "session_fixture.h"

namespace korvel::app {
namespace {

// An assistant's desktop that is on and holds every program.
class HoldingSide : public Side {
 public:
  bool Holds(const std::string& path) override {
    std::lock_guard lock(mu);
    asked.push_back(path);
    return true;
  }
  std::tuple<std::string, std::string, std::int32_t> now() override { return {"ready", "", 3}; }
  std::string Do(const std::string& call, std::int32_t gen, const std::string& target,
                 const std::function<bool()>& valid) override {
    std::lock_guard lock(mu);
    done.push_back(call);
    gens.push_back(gen);
    targets.push_back(target);
    stillValid.push_back(valid());
    return R"({"r":["from the desktop"]})";
  }
  void Retitle() override { ++retitled; }

  std::mutex mu;
  std::vector<std::string> asked, done, targets;
  std::vector<std::int32_t> gens;
  std::vector<bool> stillValid;
  std::atomic<int> retitled{0};
};

TEST(CallsAndTheDesktop, WindowCallsAreBlockedWhileTheDesktopHoldsTheProgram) {
  Client c;
  c.Guard = std::make_shared<Guard>("C:\\work");
  auto side = std::make_shared<HoldingSide>();
  c.Side = side;
  c.SetPrograms({"C:\\P\\Pohoda.exe"}, "C:\\P\\Pohoda.exe");
  win32::Action row;

  protocol::Msg freeCall;
  freeCall.Free = true;
  core::Error e = c.callGuard(freeCall, [] { return true; })("ReadFile", row, {});
  EXPECT_FALSE(core::Is(e, win32::ErrDesktopChanged)) << "a free call does not ask the desktop: " << e.Message();
  EXPECT_TRUE(side->asked.empty());

  protocol::Msg windowCall;
  e = c.callGuard(windowCall, [] { return true; })("SendKeys", row, {});
  EXPECT_TRUE(core::Is(e, win32::ErrDesktopChanged)) << e.Message();
  EXPECT_EQ(side->asked, std::vector<std::string>{"C:\\P\\Pohoda.exe"});
}

TEST(CallsAndTheDesktop, TheSessionReportsTheDesktopAndRelaysItsCalls) {
  SessionFixture f;
  auto side = std::make_shared<HoldingSide>();
  f.client.Side = side;
  f.client.SetPrograms({"C:\\P\\Pohoda.exe"}, "C:\\P\\Pohoda.exe");
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  EXPECT_EQ(conn->helloProblem, "") << conn->helloText;
  ASSERT_TRUE(conn->hello.Device);
  EXPECT_EQ(conn->hello.Device->Side, "ready");
  EXPECT_EQ(conn->hello.Device->SideGen, 3);

  protocol::Msg report;
  ASSERT_TRUE(conn->Next(report));
  EXPECT_EQ(core::json::Marshal(report), R"({"type":"side","sideGen":3,"text":"ready"})");

  ASSERT_TRUE(conn->SendText(R"({"type":"call","seq":4,"call":{"n":"Info","a":[1]},"side":true,"sideGen":3})"));
  std::string reply;
  ASSERT_TRUE(conn->WaitReply(4, reply));
  EXPECT_EQ(reply, R"({"r":["from the desktop"]})");
  std::lock_guard lock(side->mu);
  EXPECT_EQ(side->done, std::vector<std::string>{R"({"n":"Info","a":[1]})"});
  EXPECT_EQ(side->gens, std::vector<std::int32_t>{3});
  EXPECT_EQ(side->targets, std::vector<std::string>{"C:\\P\\Pohoda.exe"});
  EXPECT_EQ(side->stillValid, std::vector<bool>{true});

  // The service's language retitles the desktop's window once per change.
  ASSERT_TRUE(conn->SendText(R"({"type":"lang","lang":"cs"})"));
  ASSERT_TRUE(conn->SendText(R"({"type":"lang","lang":"cs"})"));
  ASSERT_TRUE(conn->SendText(R"({"type":"lang","lang":"en"})"));
  ASSERT_TRUE(f.WaitMsgs(3));
  EXPECT_EQ(side->retitled.load(), 2);
}

TEST(CallsAndTheDesktop, WithoutADesktopARelayedCallIsBlocked) {
  SessionFixture f;
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  ASSERT_TRUE(conn->SendText(R"({"type":"call","seq":2,"call":{"n":"Info","a":[1]},"side":true})"));
  std::string reply;
  ASSERT_TRUE(conn->WaitReply(2, reply));
  EXPECT_NE(reply.find(R"("s":"blocked")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("c":"desktop_unavailable")"), std::string::npos) << reply;
}

}  // namespace
}  // namespace korvel::app
