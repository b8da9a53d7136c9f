// The session world that the assistant's desktop is tested in: the stand-in
// wtsapi32.dll answers every process of a test from one world file, and a
// process without the override keeps Wine's own.
#include "support/session_world.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/side/session_functions.h"
#include "core/utf.h"

namespace korvel::app {
namespace {

using test::TempDir;
using test::World;
using test::WorldFile;
using test::WorldSession;

// The probe's lines by their first two words ("query -1 5" by three).
std::map<std::string, std::string> probeLines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t cut = line.find(' ');
    if (line.rfind("query ", 0) == 0) cut = line.find(' ', line.find(' ', cut + 1) + 1);
    if (cut == std::string::npos) cut = line.size();
    lines[line.substr(0, cut)] = cut < line.size() ? line.substr(cut + 1) : "";
  }
  return lines;
}

std::string hexText(const std::string& utf8) {
  std::wstring w = core::Widen(utf8);
  std::string out;
  char b[8];
  for (wchar_t c : w) {
    std::snprintf(b, sizeof b, " %02x %02x", c & 0xff, (c >> 8) & 0xff);
    out += b;
  }
  return out + " 00 00";
}

// A world of this user: the console session 1, the child session 3 from
// this computer, the services' session 0 and a listening one.
World twoSessionWorld() {
  World w = test::SignedInWorld();
  w.sessions.push_back(test::ChildOf(w, 1, 3, test::FiletimeNow() - 60LL * 10000000LL));
  WorldSession services;
  services.id = 0;
  WorldSession listen;
  listen.id = 65536;
  listen.state = sessionworld::kListen;
  w.sessions.push_back(services);
  w.sessions.push_back(listen);
  w.child = 3;
  return w;
}

TEST(SessionWorld, ThisProgramLoadsTheStandin) { ASSERT_TRUE(test::WorldLoaded()); }

// A program that is not admitted gets Wine's own wtsapi32; admitted and
// without a world the stand-in gives the same answers, and only its
// child-session procedures exist (and fail).
TEST(SessionWorld, WithoutAWorldTheStandinAnswersAsWine) {
  std::wstring probe = test::StandinPath(L"session_probe.exe");
  std::vector<std::pair<std::wstring, std::wstring>> noWorld = {{test::kWorldVariable, L""}};
  test::ProgramRun wine = test::RunProgram(probe, {}, noWorld);
  test::ProgramRun standin;
  {
    test::WorldProgram admitted(L"session_probe.exe");
    standin = test::RunProgram(probe, {}, noWorld);
  }
  ASSERT_EQ(wine.exitCode, 0u) << wine.out;
  ASSERT_EQ(standin.exitCode, 0u) << standin.out;
  auto a = probeLines(wine.out), b = probeLines(standin.out);
  EXPECT_EQ(a["childProcedure"], "0") << wine.out;
  EXPECT_EQ(b["childProcedure"], "1") << standin.out;
  EXPECT_EQ(a.count("child"), 0u);
  EXPECT_EQ(b["child"], "0 12345 120") << standin.out;
  EXPECT_EQ(b["enabled"], "0 0");
  for (const char* k : {"childProcedure", "child", "enabled"}) a.erase(k), b.erase(k);
  EXPECT_EQ(a, b) << "Wine:\n" << wine.out << "\nstand-in:\n" << standin.out;
  EXPECT_EQ(a["sessions"], "1 0");
  EXPECT_EQ(a["own"], "1 session_probe.exe");

  // Once the world is gone the program is Wine's again.
  EXPECT_EQ(probeLines(test::RunProgram(probe, {}, noWorld).out)["childProcedure"], "0");
}

// A second process sees the same world: its own session from the process
// map, every session's texts and logon time, the child session.
TEST(SessionWorld, EveryProcessSeesTheSameWorld) {
  TempDir dir;
  World w = twoSessionWorld();
  WorldFile world(dir, w);
  test::StartedProcess placed = world.Start(test::StandinPath(L"session_probe.exe"), {L"sleep"}, 3);
  std::uint32_t session = 0;
  EXPECT_TRUE(sessionOf(placed.pid, session));
  EXPECT_EQ(session, 3u);
  ::TerminateProcess(placed.process.get(), 0);

  // A process started with the world in its environment, not placed: in the
  // default session.
  test::ProgramRun run = world.Run(test::StandinPath(L"session_probe.exe"), {});
  ASSERT_EQ(run.exitCode, 0u) << run.out;
  auto lines = probeLines(run.out);
  EXPECT_EQ(lines["sessions"], "1 4 1:0:Console 3:0:RDP-Tcp#3 0:0:Services 65536:6:RDP-Tcp") << run.out;
  EXPECT_EQ(lines["own"], "1 session_probe.exe");
  EXPECT_EQ(lines["query -1 4"], "1 4 01 00 00 00");
  EXPECT_EQ(lines["query -1 5"], "1 " + std::to_string((test::ThisUser().size() + 1) * 2) + hexText(test::ThisUser()));
  EXPECT_EQ(lines["query -1 16"], "1 2 00 00");
  EXPECT_EQ(lines["query -1 24"], "1 216 logon " + std::to_string(w.sessions[0].logon));
  EXPECT_EQ(lines["child"], "1 3 0");
  EXPECT_EQ(lines["enabled"], "1 1");

  // The same world placed into the probe: session 3's answers.
  world.Update([](World& w) { w.defaultSession = 3; });
  run = world.Run(test::StandinPath(L"session_probe.exe"), {});
  lines = probeLines(run.out);
  EXPECT_EQ(lines["own"], "3 session_probe.exe") << run.out;
  EXPECT_EQ(lines["query -1 16"], "1 2 02 00");
  EXPECT_EQ(lines["query -1 10"], "1 " + std::to_string((test::ThisComputer().size() + 1) * 2) +
                                      hexText(test::ThisComputer()));
}

TEST(SessionWorld, QueriesOfMissingSessionsAndFailingClassesFail) {
  TempDir dir;
  World w = twoSessionWorld();
  w.sessions[1].failing = {5, 24};
  WorldFile world(dir, w);
  std::string bytes;
  EXPECT_FALSE(sessionQuery(9, kSessionUserName, bytes));
  EXPECT_FALSE(sessionQuery(3, kSessionUserName, bytes));
  EXPECT_FALSE(sessionQuery(3, kSessionInfo, bytes));
  EXPECT_TRUE(sessionQuery(3, kSessionDomainName, bytes));
  EXPECT_FALSE(sessionQuery(1, 99, bytes));

  // A world that cannot be read fails every call rather than answering as Wine.
  test::WriteFileBytes(world.path(), "{not json");
  std::vector<SessionEntry> list;
  EXPECT_FALSE(sessionFunctions().sessions(list));
  std::uint32_t id = 0, error = 0;
  EXPECT_FALSE(sessionFunctions().childSessionId(id, error));
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_CORRUPT));
}

// Signing a session out removes it, ends the processes the world put there
// and records the sign-out; a failure the world asks for is a failure.
TEST(SessionWorld, SigningOutEndsTheSessionsProcesses) {
  TempDir dir;
  WorldFile world(dir, twoSessionWorld());
  test::StartedProcess inChild = world.Start(test::StandinPath(L"session_probe.exe"), {L"sleep"}, 3);
  test::StartedProcess inConsole = world.Start(test::StandinPath(L"session_probe.exe"), {L"sleep"}, 1);

  world.Update([](World& w) { w.logoffError = ERROR_ACCESS_DENIED; });
  EXPECT_EQ(sessionFunctions().logoff(3), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  world.Update([](World& w) { w.logoffError = 0; });
  EXPECT_EQ(sessionFunctions().logoff(7), 7022u);

  EXPECT_EQ(sessionFunctions().logoff(3), 0u);
  EXPECT_EQ(::WaitForSingleObject(inChild.process.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(inConsole.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  World after = world.Read();
  EXPECT_EQ(after.find(3), nullptr);
  EXPECT_EQ(after.child, 0u);
  EXPECT_EQ(after.processes.count(inChild.pid), 0u);
  EXPECT_EQ(after.processes[inConsole.pid], 1u);
  ASSERT_EQ(after.signedOut.size(), 1u);
  EXPECT_EQ(after.signedOut[0].session, 3u);
  EXPECT_EQ(after.signedOut[0].by, ::GetCurrentProcessId());
  EXPECT_EQ(after.signedOut[0].ended, std::vector<std::uint32_t>{inChild.pid});
  ::TerminateProcess(inConsole.process.get(), 0);
}

// An entry of the process map holds for the process that was placed, not
// for a later one that Wine gave the same id: that one is in the default
// session and a sign-out leaves it alone.
TEST(SessionWorld, APlacedIdThatWasHandedOutAgainIsNotInTheSession) {
  TempDir dir;
  WorldFile world(dir, twoSessionWorld());
  test::StartedProcess later = world.Start(test::StandinPath(L"session_probe.exe"), {L"sleep"}, 3);
  std::uint32_t session = 0;
  ASSERT_TRUE(sessionOf(later.pid, session));
  EXPECT_EQ(session, 3u);
  world.Update([&](World& w) { w.started[later.pid] -= 1; });
  ASSERT_TRUE(sessionOf(later.pid, session));
  EXPECT_EQ(session, 1u);
  EXPECT_EQ(sessionFunctions().logoff(3), 0u);
  EXPECT_EQ(::WaitForSingleObject(later.process.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
  World after = world.Read();
  EXPECT_TRUE(after.signedOut.at(0).ended.empty());
  EXPECT_EQ(after.processes.count(later.pid), 0u);
  ::TerminateProcess(later.process.get(), 0);
}

TEST(SessionWorld, EnablingChildSessionsIsKept) {
  TempDir dir;
  World w = test::SignedInWorld();
  w.enabled = false;
  WorldFile world(dir, w);
  EXPECT_FALSE(childSessionsEnabled());
  test::ProgramRun run = world.Run(test::StandinPath(L"session_probe.exe"), {L"enable", L"1"});
  EXPECT_EQ(run.out, "enable 1 0\r\n");
  EXPECT_TRUE(childSessionsEnabled());
  world.Update([](World& w) { w.enableError = ERROR_ACCESS_DENIED; });
  run = world.Run(test::StandinPath(L"session_probe.exe"), {L"enable", L"0"});
  EXPECT_EQ(run.out, "enable 0 5\r\n");
  EXPECT_TRUE(world.Read().enabled);
}

// Changes from several processes and threads at once are all kept.
TEST(SessionWorld, ConcurrentChangesAreNotLost) {
  TempDir dir;
  World w = test::SignedInWorld();
  for (std::uint32_t id = 10; id < 18; ++id) w.sessions.push_back(test::ChildOf(w, 1, id, test::FiletimeNow()));
  WorldFile world(dir, w);
  std::vector<test::StartedProcess> signingOut;
  for (std::uint32_t id = 10; id < 18; ++id)
    signingOut.push_back(world.Start(test::StandinPath(L"session_probe.exe"), {L"logoff", std::to_wstring(id)}));
  std::vector<std::thread> placing;
  for (std::uint32_t t = 0; t < 4; ++t)
    placing.emplace_back([&world, t] {
      for (std::uint32_t i = 0; i < 10; ++i) world.Place(100000 + t * 100 + i, 1);
    });
  for (auto& t : placing) t.join();
  for (auto& p : signingOut) {
    ASSERT_EQ(::WaitForSingleObject(p.process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(p.process.get(), &code);
    EXPECT_EQ(code, 0u);
  }
  World after = world.Read();
  EXPECT_EQ(after.sessions.size(), 1u);
  EXPECT_EQ(after.signedOut.size(), 8u);
  EXPECT_EQ(after.processes.size(), 40u);
}

}  // namespace
}  // namespace korvel::app
