#include "win32/process/own_started.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "program_copies.h"
#include "support/process.h"
#include "win32/base/fold_compare.h"
#include "win32/process/processes.h"
#include "win32/process/start_process.h"
#include "win32/files/work_dir.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

using Answer = test::AgentAnswer;
Answer agentRun(const std::wstring& work, const std::string& exe, const std::string& key) {
  return test::RunOwnStartAgent(work, exe, key);
}

struct OwnStarted : ::testing::Test {
  void SetUp() override {
    test::EndChildrenAtExit();
    before = WorkDir();
    SetWorkDir(core::Narrow(work.path()));
  }
  void TearDown() override {
    for (auto& [pid, entry] : heldProcs()) ::TerminateProcess(entry.h.get(), 9);
    ReleaseProcesses();
    SetWorkDir(before);
  }
  test::TempDir work;
  test::ProgramFolder programs;
  std::string before;
};

}  // namespace

TEST_F(OwnStarted, AProcessIsReusedAcrossARestartOfTheAgent) {
  std::string exe = programs.AddUTF8(L"Omega.exe");
  Answer first = agentRun(work.path(), exe, "kniha");
  ASSERT_EQ(first.err, "");
  ASSERT_TRUE(running(first.proc));
  Answer second = agentRun(work.path(), exe, "kniha");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.proc, first.proc);
  test::End(first.proc.PID);

  // Once it has ended, the next life starts a new one and notes it.
  Answer third = agentRun(work.path(), exe, "kniha");
  EXPECT_EQ(third.err, "");
  EXPECT_NE(third.proc.PID, first.proc.PID);
  test::End(third.proc.PID);
}

TEST_F(OwnStarted, TheLaunchersSuccessorTakesItsPlace) {
  std::string launcher = programs.AddUTF8(L"Pohoda.exe");
  std::wstring program = programs.Add(L"StwPh.exe");
  Answer first = agentRun(work.path(), launcher, "ucto");
  ASSERT_EQ(first.err, "");
  ASSERT_TRUE(test::Ended(first.proc.PID)) << "the launcher hands over and ends";
  std::vector<std::uint32_t> successors;
  ASSERT_TRUE(test::WaitFor([&] { return !(successors = test::ProcessesOf(program)).empty(); }));

  Answer second = agentRun(work.path(), launcher, "ucto");
  ASSERT_EQ(second.err, "");
  EXPECT_EQ(second.proc.PID, successors[0]);
  EXPECT_EQ(second.proc.Parent, first.proc.PID);
  EXPECT_TRUE(EqualFold(second.proc.Exe, core::Narrow(program))) << second.proc.Exe;
  EXPECT_EQ(second.proc.Exited, 0u);

  ownStartedRecord record;
  ASSERT_FALSE(core::json::Unmarshal(test::ReadFileBytes(core::Widen(ownStartedPath())), record));
  EXPECT_EQ(record["ucto"].Exe, launcher);
  EXPECT_EQ(record["ucto"].P, second.proc);
  EXPECT_EQ(record["ucto"].Thread, 0u);

  // The successor is reused while it runs.
  Answer third = agentRun(work.path(), launcher, "ucto");
  EXPECT_EQ(third.proc, second.proc);
  test::End(second.proc.PID);
}

TEST_F(OwnStarted, AStartThatCannotBeNotedLeavesNothingRunning) {
  std::wstring program = programs.Add(L"Olymp.exe");
  // A folder where the temporary record would go makes the write fail.
  ASSERT_TRUE(::CreateDirectoryW(core::Widen(ownStartedPath() + ".tmp").c_str(), nullptr));
  std::size_t heldBefore = heldProcs().size();
  auto [p, err] = StartOwnProcess(core::Narrow(program), "okno");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("the own window's start could not be noted (", 0), 0u) << err.Message();
  EXPECT_TRUE(err.Message().ends_with("): not started")) << err.Message();
  EXPECT_EQ(p, Proc{});
  EXPECT_EQ(heldProcs().size(), heldBefore);
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessesOf(program).empty(); }));
  EXPECT_FALSE(test::FileExists(core::Widen(ownStartedPath())));
}

TEST_F(OwnStarted, ABrokenRecordIsLoggedAndReplaced) {
  std::string exe = programs.AddUTF8(L"Omega.exe");
  struct Case {
    std::string content;
    bool logged;
  } cases[] = {{"", false}, {"{not json", true}, {"[1,2]", true}, {"{\"x\":{\"Proc\":5}}", true}};
  for (const auto& c : cases) {
    if (c.content.empty()) ::DeleteFileW(core::Widen(ownStartedPath()).c_str());
    else test::WriteFileBytes(core::Widen(ownStartedPath()), c.content);
    Answer a = agentRun(work.path(), exe, "x");
    ASSERT_EQ(a.err, "");
    if (c.logged) {
      ASSERT_EQ(a.log.size(), 1u) << c.content;
      EXPECT_NE(a.log[0].find("own window: its record cannot be read ("), std::string::npos) << a.log[0];
      EXPECT_NE(a.log[0].find("): started anew"), std::string::npos) << a.log[0];
    } else {
      EXPECT_TRUE(a.log.empty()) << "a missing record is no news";
    }
    ownStartedRecord record;
    ASSERT_FALSE(core::json::Unmarshal(test::ReadFileBytes(core::Widen(ownStartedPath())), record));
    EXPECT_EQ(record["x"].P, a.proc);
    test::End(a.proc.PID);
  }
}
