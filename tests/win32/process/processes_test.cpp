#include "win32/process/processes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/failure.h"
#include "core/utf.h"
#include "program_copies.h"
#include "win32/base/fold_compare.h"
#include "win32/process/sessions.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

const Proc* find(const std::optional<std::vector<Proc>>& list, std::uint32_t pid) {
  if (!list) return nullptr;
  auto it = std::find_if(list->begin(), list->end(), [&](const Proc& p) { return p.PID == pid; });
  return it == list->end() ? nullptr : &*it;
}

struct Held : ::testing::Test {
  void SetUp() override {
    test::EndChildrenAtExit();
    ReleaseProcesses();
  }
  void TearDown() override { ReleaseProcesses(); }
};

}  // namespace

TEST(ProgramsName, DropsLaterRepeatsIgnoringCase) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {{}, "program"},
      {{"Pohoda.exe"}, "Pohoda.exe"},
      {{"Pohoda.exe", "StwPh.exe", "POHODA.EXE", "stwph.exe"}, "Pohoda.exe, StwPh.exe"},
      {{"omega.exe", "Omega.exe"}, "omega.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(programsName(c.names), c.want);
}

TEST(MarkSessionTree, WalksUpWithinTheSessionOnce) {
  // 10 explorer -> 20 pohoda -> 30 stwph; 40 stwph under 20 as well;
  // 50 omega's parent 5 is in another session; 60's parent 61 is gone.
  std::map<std::uint32_t, std::string> session = {
      {10, "explorer.exe"}, {20, "Pohoda.exe"}, {30, "StwPh.exe"}, {40, "stwph.exe"},
      {50, "Omega.exe"},    {60, "Olymp.exe"},  {70, ""}};
  std::map<std::uint32_t, std::uint32_t> parents = {{10, 1}, {20, 10}, {30, 20}, {40, 20}, {50, 5},
                                                    {60, 61}, {5, 0}, {1, 0}, {71, 70}};
  struct Case {
    std::vector<std::string> names;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {{}, {}},
      {{"STWPH.EXE"}, {10, 20, 30, 40}},
      {{"omega.exe"}, {50}},
      {{"olymp.exe"}, {60}},
      {{"explorer.exe", "pohoda.exe"}, {10, 20}},
      {{"notthere.exe"}, {}},
  };
  for (const auto& c : cases) {
    auto got = markSessionTree(session, parents, c.names);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << programsName(c.names);
  }
}

TEST_F(Held, FindsTheProgramWithItsAncestorsAndHoldsThemUntilReleased) {
  test::ProgramFolder folder;
  std::wstring parent = folder.Add(L"starter.exe");
  std::wstring program = folder.Add(L"Olymp.exe");
  std::uint32_t parentPid = test::Launch(parent, {L"spawn", program});
  std::vector<std::uint32_t> found;
  ASSERT_TRUE(test::WaitFor([&] { return !(found = test::ProcessesOf(program)).empty(); }));
  std::uint32_t programPid = found[0];

  auto first = SessionProcesses({"OLYMP.EXE"}, MySession());
  const Proc* p = find(first, programPid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(_wcsicmp(core::Widen(p->Exe).c_str(), program.c_str()), 0) << p->Exe;
  EXPECT_EQ(p->Parent, parentPid);
  EXPECT_NE(p->Created, 0u);
  EXPECT_EQ(p->Exited, 0u);
  const Proc* a = find(first, parentPid);
  ASSERT_NE(a, nullptr) << "the starter is an ancestor in the session";
  EXPECT_EQ(a->Exe, "");
  const Proc* self = find(first, ::GetCurrentProcessId());
  ASSERT_NE(self, nullptr) << "the test program started the starter";
  EXPECT_EQ(self->Exe, "");

  // The second call opens nothing new and lists each process once; an
  // ended process stays with its exit time.
  std::size_t held = heldProcs().size();
  test::End(programPid);
  auto second = SessionProcesses({"olymp.exe"}, MySession());
  EXPECT_EQ(heldProcs().size(), held);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::count_if(second->begin(), second->end(), [&](const Proc& q) { return q.PID == programPid; }), 1);
  EXPECT_NE(find(second, programPid)->Exited, 0u);
  EXPECT_EQ(find(second, programPid)->Created, p->Created);

  auto none = SessionProcesses({}, MySession());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), held);

  ReleaseProcesses();
  EXPECT_TRUE(heldProcs().empty());
  EXPECT_EQ(SessionProcesses({}, MySession()), std::nullopt);
  test::End(parentPid);
}

TEST_F(Held, AnotherSessionFindsNothing) {
  test::ProgramFolder folder;
  std::wstring program = folder.Add(L"Omega.exe");
  std::uint32_t pid = test::Launch(program);
  EXPECT_EQ(SessionProcesses({"Omega.exe"}, MySession() + 7), std::nullopt);
  test::End(pid);
}

TEST_F(Held, AHeldIdThatNamesAnotherProcessFailsTheCall) {
  test::ProgramFolder folder;
  std::wstring program = folder.Add(L"Omega.exe");
  std::uint32_t pid = test::Launch(program);
  ASSERT_TRUE(SessionProcesses({"omega.exe"}, MySession()));
  ASSERT_TRUE(heldProcs().count(pid));
  // As if the id had been given to another process since it was reported.
  heldProcs().at(pid).p.Created -= 1;
  try {
    SessionProcesses({}, MySession());
    FAIL() << "no failure";
  } catch (const core::Failure& f) {
    EXPECT_EQ(f.Status, "error");
    EXPECT_EQ(f.Msg, core::Format("cannot validate the selected program process identity: pid %d", pid));
  }
  test::End(pid);
}

TEST_F(Held, AProgramWhoseParentEndedIsHeldAlone) {
  test::ProgramFolder folder;
  std::wstring starter = folder.Add(L"starter.exe");
  std::wstring program = folder.Add(L"Olymp.exe");
  std::uint32_t starterPid = test::Launch(starter, {L"spawn", program});
  std::vector<std::uint32_t> found;
  ASSERT_TRUE(test::WaitFor([&] { return !(found = test::ProcessesOf(program)).empty(); }));
  test::End(starterPid);
  auto held = SessionProcesses({"Olymp.exe"}, MySession());
  const Proc* p = find(held, found[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Parent, starterPid) << "the parent's id as the snapshot keeps it";
  EXPECT_EQ(find(held, starterPid), nullptr);
  // Other test programs may run an Olymp.exe of their own meanwhile: only
  // this test's copy counts.
  std::size_t ours = std::count_if(held->begin(), held->end(),
                                   [&](const Proc& q) { return EqualFold(q.Exe, core::Narrow(program)); });
  EXPECT_EQ(ours, 1u);
  test::End(found[0]);
}
