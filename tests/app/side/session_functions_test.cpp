// The questions the assistant's desktop asks Windows about sessions, asked of
// the session world through Windows' own calls.
#include "app/side/session_functions.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "app/side/side_mark.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/session_world.h"

namespace korvel::app {
namespace {

using test::TempDir;
using test::World;
using test::WorldFile;
using test::WorldSession;

constexpr std::int64_t kSecond = 10000000LL;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return s;
}

WorldSession sessionOfUser(std::uint32_t id, const std::string& user, const std::string& domain) {
  WorldSession s;
  s.id = id;
  s.user = user;
  s.domain = domain;
  s.logon = test::FiletimeNow();
  return s;
}

class SessionFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::WorldLoaded()); }
  TempDir dir;
};

// What WTSGetChildSessionId answers, and what the list of sessions tells
// when it fails for another reason than "not found".
TEST_F(SessionFunctionsTest, ChildSessionKnownFollowsTheCallAndTheList) {
  struct Case {
    const char* name;
    std::uint32_t child, error;
    bool allOnes;
    std::vector<WorldSession> others;  // besides this user's session 1
    ChildSession want;
  };
  const std::string me = test::ThisUser(), here = test::ThisComputer();
  WorldSession emptyUser = sessionOfUser(2, "", "");
  WorldSession services = sessionOfUser(0, "", "");
  WorldSession listening = sessionOfUser(65536, "", "");
  listening.state = sessionworld::kListen;
  WorldSession unreadable = sessionOfUser(2, "eva", here);
  unreadable.failing = {7};
  const Case cases[] = {
      {"a child", 3, 0, false, {}, {3, true, true}},
      {"none by id 0", 0, 0, false, {}, {0, false, true}},
      {"none by all ones", 4294967295u, 0, false, {}, {4294967295u, false, true}},
      {"not found", 0, ERROR_NOT_FOUND, false, {sessionOfUser(2, me, here)}, {0, false, true}},
      {"another error, same user listed", 0, ERROR_ACCESS_DENIED, false, {sessionOfUser(2, me, here)}, {0, false, false}},
      {"another error, same user in other case", 0, ERROR_ACCESS_DENIED, false,
       {sessionOfUser(2, upper(me), lower(here))}, {0, false, false}},
      {"another error, no such session", 0, ERROR_ACCESS_DENIED, false, {}, {0, false, true}},
      {"another error, other users", 0, ERROR_ACCESS_DENIED, false,
       {sessionOfUser(2, "eva", here), sessionOfUser(4, me, "OTHERDOMAIN")}, {0, false, true}},
      {"another error, a session without a user", 0, ERROR_ACCESS_DENIED, false, {emptyUser}, {0, false, false}},
      {"another error, an unreadable session", 0, ERROR_ACCESS_DENIED, false, {unreadable}, {0, false, false}},
      {"another error, services and listening pass", 0, ERROR_ACCESS_DENIED, false, {services, listening},
       {0, false, true}},
      {"failure with the id all ones", 0, ERROR_ACCESS_DENIED, true, {sessionOfUser(2, me, here)}, {0, false, true}},
  };
  WorldFile world(dir);
  for (const Case& c : cases) {
    World w = test::SignedInWorld();
    for (const WorldSession& s : c.others) w.sessions.push_back(s);
    w.child = c.child;
    w.childError = c.error;
    w.childFailAllOnes = c.allOnes;
    world.Write(w);
    ChildSession got = childSessionKnown();
    EXPECT_EQ(got.id, c.want.id) << c.name;
    EXPECT_EQ(got.exists, c.want.exists) << c.name;
    EXPECT_EQ(got.known, c.want.known) << c.name;
    EXPECT_EQ(ChildSessionNow(), c.want.exists ? c.want.id : 0u) << c.name;
  }
}

TEST_F(SessionFunctionsTest, NoChildByListNeedsThisSessionsUser) {
  WorldFile world(dir);
  World w = test::SignedInWorld();
  world.Write(w);
  EXPECT_TRUE(noChildByList());
  w.sessions[0].user = "";
  world.Write(w);
  EXPECT_FALSE(noChildByList());
  w.sessions[0].user = test::ThisUser();
  w.sessions[0].failing = {7};
  world.Write(w);
  EXPECT_FALSE(noChildByList());
  // This process in a session the list does not hold.
  w.sessions[0].failing.clear();
  w.defaultSession = 9;
  world.Write(w);
  EXPECT_FALSE(noChildByList());
  // An empty list.
  w.defaultSession = 1;
  world.Write(w);
  world.Update([](World& w) { w.sessions.clear(); });
  EXPECT_FALSE(noChildByList());
}

// The edition decides through the table: the registry of the test prefix is
// shared by every test program.
TEST_F(SessionFunctionsTest, HomeAndServerCoreEditionsHaveNoAssistantsDesktop) {
  WorldFile world(dir);
  struct Case {
    const char* edition;
    const char* installation;
    bool readable, want;
  } cases[] = {
      {"Professional", "Client", true, true},
      {"Core", "Client", true, false},
      {"CoreSingleLanguage", "Client", true, false},
      {"ProfessionalCore", "Client", true, true},
      {"core", "Client", true, true},
      {" Core", "Client", true, true},
      {"ServerStandard", "Server Core", true, false},
      {"ServerStandard", "server core", true, false},
      {"ServerStandard", "Server", true, true},
      {"", "", true, true},
      {"Professional", "Client", false, false},
  };
  for (const Case& c : cases) {
    sessionFunctions().windowsEdition = [&c](std::string& edition, std::string& installation) {
      edition = c.edition;
      installation = c.installation;
      return c.readable;
    };
    EXPECT_EQ(SideSupported(), c.want) << c.edition << " / " << c.installation << " " << c.readable;
  }
  sessionFunctions() = windowsSessionFunctions();
  // The stand-in has the child-session procedures, and Wine's atl.dll its host.
  sessionFunctions().windowsEdition = [](std::string& edition, std::string& installation) {
    edition = "Professional";
    installation = "Client";
    return true;
  };
  EXPECT_TRUE(SideSupported());
  sessionFunctions().childProcedures = [] { return false; };
  EXPECT_FALSE(SideSupported());
  sessionFunctions() = windowsSessionFunctions();
}

TEST_F(SessionFunctionsTest, SessionsTextsClientsAndLogonTimes) {
  World w = test::SignedInWorld();
  w.sessions.push_back(test::ChildOf(w, 1, 3, 133500000000000000LL));
  WorldSession elsewhere = test::ChildOf(w, 1, 4, 0);
  elsewhere.client = "OTHER-PC";
  WorldSession lowerCase = test::ChildOf(w, 1, 5, 0);
  lowerCase.client = lower(test::ThisComputer());
  WorldSession console = test::ChildOf(w, 1, 6, 0);
  console.protocol = 0;
  WorldSession broken = test::ChildOf(w, 1, 7, 0);
  broken.failing = {16, 24};
  w.sessions.insert(w.sessions.end(), {elsewhere, lowerCase, console, broken});
  WorldFile world(dir, w);

  bool ok = false;
  EXPECT_EQ(sessionText(1, kSessionUserName, &ok), test::ThisUser());
  EXPECT_TRUE(ok);
  EXPECT_EQ(sessionText(1, kSessionDomainName), test::ThisComputer());
  EXPECT_EQ(sessionText(1, kSessionClientName, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(sessionText(9, kSessionUserName, &ok), "");
  EXPECT_FALSE(ok);

  EXPECT_EQ(logonTime(3), 133500000000000000LL);
  EXPECT_EQ(logonTime(1), w.sessions[0].logon);
  EXPECT_EQ(logonTime(7), 0);
  EXPECT_EQ(logonTime(9), 0);

  EXPECT_TRUE(fromHere(3));
  EXPECT_FALSE(fromHere(4));
  EXPECT_TRUE(fromHere(5));
  EXPECT_FALSE(fromHere(6));
  EXPECT_FALSE(fromHere(7));
  EXPECT_FALSE(fromHere(1));
  EXPECT_FALSE(fromHere(9));
}

TEST_F(SessionFunctionsTest, AnotherProcessInTheChildSession) {
  World w = test::SignedInWorld();
  w.sessions.push_back(test::ChildOf(w, 1, 3, test::FiletimeNow()));
  w.child = 3;
  WorldFile world(dir, w);
  test::StartedProcess worker = world.Start(test::StandinPath(L"session_probe.exe"), {L"sleep"}, 3);
  std::uint32_t session = 0;
  ASSERT_TRUE(sessionOf(worker.pid, session));
  EXPECT_EQ(session, 3u);
  ASSERT_TRUE(ownSession(session));
  EXPECT_EQ(session, 1u);
  EXPECT_TRUE(alive(worker.pid, 3));
  EXPECT_FALSE(alive(worker.pid, 1));
  ::TerminateProcess(worker.process.get(), 0);
  ::WaitForSingleObject(worker.process.get(), 10000);
  EXPECT_FALSE(alive(worker.pid, 3));
  EXPECT_FALSE(alive(worker.pid, 1));
}

TEST_F(SessionFunctionsTest, UserSessionsAndTheLoneOne) {
  World w = test::SignedInWorld();
  const std::string me = test::ThisUser(), here = test::ThisComputer();
  WorldSession services = sessionOfUser(0, "", "");
  WorldSession listening = sessionOfUser(65536, "", "");
  listening.state = sessionworld::kListen;
  WorldSession eva = sessionOfUser(2, "eva", here);
  WorldSession idle = sessionOfUser(4, "", "");
  WorldSession unreadable = sessionOfUser(5, "jan", here);
  unreadable.failing = {7};
  w.sessions.insert(w.sessions.end(), {services, listening, eva, idle, unreadable});
  WorldFile world(dir, w);

  std::vector<UserSession> got = userSessions();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].id, 1u);
  EXPECT_EQ(got[0].user, here + "\\" + me);
  EXPECT_TRUE(got[0].known);
  EXPECT_EQ(got[1].id, 2u);
  EXPECT_EQ(got[1].user, here + "\\eva");
  EXPECT_EQ(got[2].id, 4u);
  EXPECT_EQ(got[2].user, "");
  EXPECT_TRUE(got[2].known);
  EXPECT_EQ(got[3].id, 5u);
  EXPECT_FALSE(got[3].known);
  // Session 5 cannot be told apart from this user's.
  EXPECT_FALSE(loneSession(1, got));
  world.Update([](World& w) { w.sessions.pop_back(); });
  EXPECT_TRUE(loneSession(1, userSessions()));
  EXPECT_FALSE(loneSession(4, userSessions()));  // no user
  EXPECT_FALSE(loneSession(9, userSessions()));  // not listed

  struct Case {
    const char* name;
    std::vector<UserSession> list;
    bool want;
  } cases[] = {
      {"alone", {{1, "PC\\jana", true}}, true},
      {"beside another user", {{1, "PC\\jana", true}, {2, "PC\\eva", true}}, true},
      {"beside the same user in other case", {{1, "PC\\jana", true}, {2, "pc\\JANA", true}}, false},
      {"beside an unknown one", {{1, "PC\\jana", true}, {2, "", false}}, false},
      {"beside one without a user", {{1, "PC\\jana", true}, {2, "", true}}, true},
      {"its own user unknown", {{1, "PC\\jana", false}}, false},
      {"without a user", {{1, "", true}}, false},
      {"not listed", {{2, "PC\\jana", true}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(loneSession(1, c.list), c.want) << c.name;
}

TEST(SideSessionTimes, SignedInSinceIsFromFiveSecondsBeforeToSixtyAfter) {
  const std::int64_t at = 1800000000;
  struct Case {
    std::int64_t offset;
    bool want;
  } cases[] = {{-6, false}, {-5, true}, {0, true}, {60, true}, {61, false}};
  for (const Case& c : cases)
    EXPECT_EQ(signedInSince(test::FiletimeOfUnix(at + c.offset), at), c.want) << c.offset;
  EXPECT_FALSE(signedInSince(0, at));
  EXPECT_EQ(filetimeUnix(test::FiletimeOfUnix(at)), at);
}

// InSideSession from the mark of the data folder: this process sits in the
// child session 3 of the app's session 1; the child session is not from
// this computer's Remote Desktop, so only the mark can tell.
class InSideSessionTest : public SessionFunctionsTest {
 protected:
  void SetUp() override {
    SessionFunctionsTest::SetUp();
    w = test::SignedInWorld();
    WorldSession child = test::ChildOf(w, 1, 3, test::FiletimeNow());
    child.protocol = 0;
    w.sessions.push_back(child);
    w.child = 3;
    w.defaultSession = 3;
    world = std::make_unique<WorldFile>(dir, w);
    now = filetimeUnix(test::FiletimeNow());
    mark.parent = 1;
    mark.pid = 4242;
    mark.logon = w.sessions[0].logon;
    mark.at = now;
  }
  bool with(const sideMark& m) {
    EXPECT_FALSE(storeMark(core::Narrow(dir.path()), m));
    return InSideSession(core::Narrow(dir.path()));
  }
  World w;
  std::unique_ptr<WorldFile> world;
  std::int64_t now = 0;
  sideMark mark;
};

TEST_F(InSideSessionTest, TheMarkTellsTheChildSession) {
  const std::int64_t childLogon = w.sessions[1].logon;
  struct Case {
    const char* name;
    std::uint32_t child;
    std::int64_t childLogon;
    std::uint32_t candidate;
    std::int64_t candidateLogon;
    bool want;
  } cases[] = {
      {"the child", 3, 0, 0, 0, true},
      {"the child with its logon", 3, childLogon, 0, 0, true},
      {"the child with another logon", 3, childLogon + kSecond, 0, 0, false},
      {"another child", 4, 0, 0, 0, false},
      {"the candidate", 0, 0, 3, 0, true},
      {"the candidate with its logon", 0, 0, 3, childLogon, true},
      {"the candidate with another logon", 0, 0, 3, childLogon - kSecond, false},
  };
  for (const Case& c : cases) {
    sideMark m = mark;
    m.child = c.child;
    m.childLogon = c.childLogon;
    m.candidate = c.candidate;
    m.candidateLogon = c.candidateLogon;
    EXPECT_EQ(with(m), c.want) << c.name;
  }
  EXPECT_FALSE(InSideSession(core::Narrow((dir / L"elsewhere"))));
}

TEST_F(InSideSessionTest, AStaleOrForeignMarkIsIgnored) {
  sideMark m = mark;
  m.child = 3;
  ASSERT_TRUE(with(m));
  sideMark beforeBoot = m;
  beforeBoot.at = bootTime() - 10;
  EXPECT_FALSE(with(beforeBoot));
  sideMark otherLogon = m;
  otherLogon.logon += kSecond;
  EXPECT_FALSE(with(otherLogon));
  sideMark noLogon = m;
  noLogon.logon = 0;
  EXPECT_FALSE(with(noLogon));
  sideMark ownParent = m;
  ownParent.parent = 3;
  EXPECT_FALSE(with(ownParent));
}

// A mark without a child: a session that signed in from 5 s before to 60 s
// after the mark was written.
TEST_F(InSideSessionTest, ASessionThatSignedInAfterTheMarkIsTheChild) {
  struct Case {
    std::int64_t logonAfterMark;
    bool want;
  } cases[] = {{-6, false}, {-5, true}, {30, true}, {60, true}, {61, false}};
  for (const Case& c : cases) {
    world->Update([&](World& w) { w.find(3)->logon = test::FiletimeOfUnix(mark.at + c.logonAfterMark); });
    EXPECT_EQ(with(mark), c.want) << c.logonAfterMark;
  }
  world->Update([&](World& w) { w.find(3)->logon = 0; });
  EXPECT_FALSE(with(mark));
}

// Without a mark: a Remote Desktop session from this computer is a child
// session unless it is the user's only session.
TEST_F(InSideSessionTest, WithoutAMarkTheClientDecides) {
  std::string folder = core::Narrow(dir.path());
  EXPECT_FALSE(InSideSession(folder));
  world->Update([](World& w) { w.find(3)->protocol = 2; });
  EXPECT_TRUE(InSideSession(folder));
  world->Update([](World& w) { w.sessions.erase(w.sessions.begin()); });
  EXPECT_FALSE(InSideSession(folder));
  // The same in the parent session itself, where the mark's parent is this one.
  world->Update([](World& w) {
    w.sessions = test::SignedInWorld().sessions;
    w.defaultSession = 1;
  });
  sideMark m = mark;
  m.child = 1;
  EXPECT_FALSE(with(m));
}

TEST(SideMark, IsWrittenWholeAndReadBack) {
  TempDir dir;
  std::string folder = core::Narrow(dir.path());
  sideMark m;
  EXPECT_FALSE(readMark(folder, m));
  m.parent = 1;
  m.pid = 77;
  m.logon = 133500000000000000LL;
  m.at = 1800000000;
  ASSERT_FALSE(storeMark(folder, m));
  EXPECT_EQ(test::ReadFileBytes(dir / L"side-session.json"),
            "{\"parent\":1,\"pid\":77,\"child\":0,\"logon\":133500000000000000,\"at\":1800000000}");
  EXPECT_FALSE(test::FileExists(dir / L"side-session.json.tmp"));
  m.candidate = 5;
  m.candidateLogon = 133500000010000000LL;
  ASSERT_FALSE(storeMark(folder, m));
  sideMark back;
  ASSERT_TRUE(readMark(folder, back));
  EXPECT_EQ(back, m);
  test::WriteFileBytes(dir / L"side-session.json", "{\"parent\":\"one\"}");
  EXPECT_FALSE(readMark(folder, back));
  EXPECT_FALSE(removeMark(folder));
  EXPECT_FALSE(test::FileExists(dir / L"side-session.json"));
  EXPECT_FALSE(removeMark(folder));
}

}  // namespace
}  // namespace korvel::app
