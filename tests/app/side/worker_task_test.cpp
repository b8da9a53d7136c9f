#include "app/side/worker_task.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"
#include "app/side/session_functions.h"
#include "support/files.h"
#include "support/session_world.h"
#include "support/task_standin.h"

namespace korvel::app {
namespace {

using test::TaskRecord;
using test::TempDir;

TEST(WorkerTaskTest, TheTaskIsNamedForTheUser) {
  struct Case {
    std::string sid, user, want;
  } cases[] = {
      {"S-1-5-21-1-2-3-1001", "jana", "Korvel side desktop S-1-5-21-1-2-3-1001"},
      {"S-1-5-21-1-2-3-1001", "a\\b", "Korvel side desktop S-1-5-21-1-2-3-1001"},
      {"", "jana", "Korvel side desktop jana"},
      {"", "a\\b/c:d*e?f\"g<h>i|j", "Korvel side desktop a_b_c_d_e_f_g_h_i_j"},
      {"", "..", "Korvel side desktop .."},
      {"", "", "Korvel side desktop "},
  };
  for (const Case& c : cases) EXPECT_EQ(workerTaskName(c.sid, c.user), c.want) << c.sid << " " << c.user;

  std::string sid;
  ASSERT_FALSE(userSID(sid));
  EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
  EXPECT_EQ(workerTask(), "Korvel side desktop " + sid);
}

// A worker program in a folder whose name has a space.
struct WorkerProgram {
  TempDir dir;
  std::wstring folder = dir / L"Korvel app";
  std::wstring exe = folder + L"\\korvel.exe";
  WorkerProgram() {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CopyFileW(test::StandinPath(L"task_started.exe").c_str(), exe.c_str(), FALSE);
  }
};

// The task that starts the worker: this user's own, with the user's
// interactive token and no raised rights, in the root folder under its fixed
// name, no time limit, parallel instances, hidden; its program this
// executable with the session's arguments; run in the given session.
TEST(WorkerTaskTest, StartWorkerRunsTheWorkerInTheSessionAsThisUser) {
  test::RegisterTaskStandin();
  WorkerProgram program;
  TaskRecord record(program.dir);
  std::string sid;
  ASSERT_FALSE(userSID(sid));

  core::Error err = startWorkerProgram(program.exe, 4294967294u);
  ASSERT_FALSE(err) << err.Message();

  struct Want {
    const char* key;
    std::string value;
  } wants[] = {
      {"folder", "\\"},
      {"register.name", "Korvel side desktop " + sid},
      {"register.flags", "6"},
      {"register.user", ""},
      {"register.password", ""},
      {"register.logon", "3"},
      {"register.sddl", ""},
      {"principal.user", sid},
      {"principal.logon", "3"},
      {"principal.runlevel", "0"},
      {"principal.group", ""},
      {"settings.ExecutionTimeLimit", "PT0S"},
      {"settings.DisallowStartIfOnBatteries", "0"},
      {"settings.StopIfGoingOnBatteries", "0"},
      {"settings.MultipleInstances", "0"},
      {"settings.Hidden", "1"},
      {"action.path", core::Narrow(program.exe)},
      {"action.arguments", "--session-worker --session 4294967294"},
      {"action.folder", core::Narrow(program.folder)},
      {"run.name", "Korvel side desktop " + sid},
      {"run.flags", "4"},
      {"run.session", "-2"},  // the session id travels as the scheduler's signed value
      {"run.user", ""},
      {"run.parameters", ""},
  };
  for (const Want& w : wants) EXPECT_EQ(record.Last(w.key), w.value) << w.key;
  EXPECT_EQ(record.All("action.path").size(), 1u) << "one program action";

  std::string pid = record.Last("run.pid");
  ASSERT_NE(pid, "<none>") << record.Last("run.error");
  std::vector<std::pair<std::string, std::string>> started = {
      {"arg", core::Narrow(program.exe)}, {"arg", "--session-worker"}, {"arg", "--session"},
      {"arg", "4294967294"},             {"folder", core::Narrow(program.folder)}};
  EXPECT_EQ(record.Started(static_cast<unsigned>(std::stoul(pid))), started);
}

// Starting twice replaces the task under the same name and runs a second
// instance beside the first.
TEST(WorkerTaskTest, StartingTwiceReplacesTheTaskAndRunsASecondInstance) {
  test::RegisterTaskStandin();
  WorkerProgram program;
  TaskRecord record(program.dir);
  ASSERT_FALSE(startWorkerProgram(program.exe, 3));
  core::Error err = startWorkerProgram(program.exe, 3);
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> names = record.All("register.name");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], names[1]);
  std::vector<std::string> pids = record.All("run.pid");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  for (const std::string& pid : pids) EXPECT_FALSE(record.Started(static_cast<unsigned>(std::stoul(pid))).empty());
}

// In a session world the run starts the worker inside the session it
// names: the world holds it there before it runs its first instruction.
TEST(WorkerTaskTest, InASessionWorldTheWorkerStartsInItsSession) {
  test::RegisterTaskStandin();
  WorkerProgram program;
  TaskRecord record(program.dir);
  test::World w = test::SignedInWorld();
  w.sessions.push_back(test::ChildOf(w, 1, 3, test::FiletimeNow()));
  w.child = 3;
  test::WorldFile world(program.dir, w);

  core::Error err = startWorkerProgram(program.exe, 3);
  ASSERT_FALSE(err) << err.Message();
  std::string pid = record.Last("run.pid");
  ASSERT_NE(pid, "<none>") << record.Last("run.error");
  unsigned id = static_cast<unsigned>(std::stoul(pid));
  EXPECT_EQ(world.Read().processes[id], 3u);
  EXPECT_FALSE(record.Started(id).empty()) << "it ran once let go";

  // A session that the world does not list cannot be run in.
  err = startWorkerProgram(program.exe, 8);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("run: ", 0), 0u) << err.Message();
  EXPECT_EQ(record.Last("run.error"), "7022");
  EXPECT_EQ(record.All("run.pid").size(), 1u);
}

TEST(WorkerTaskTest, DeleteWorkerTaskDeletesTheTaskOfThisUser) {
  test::RegisterTaskStandin();
  WorkerProgram program;
  TaskRecord record(program.dir);
  ASSERT_FALSE(startWorkerProgram(program.exe, 5));
  deleteWorkerTask();
  // A second deletion finds no task; its failure is ignored.
  deleteWorkerTask();
  std::vector<std::string> deleted = record.All("delete.name");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0], workerTask());
  EXPECT_EQ(record.Last("delete.flags"), "0");
}

// A task whose program cannot start is registered but its run fails: the
// error says so, for the keeper's reason.
TEST(WorkerTaskTest, AProgramThatCannotStartIsARunError) {
  test::RegisterTaskStandin();
  TempDir dir;
  TaskRecord record(dir);
  core::Error err = startWorkerProgram(dir / L"missing\\korvel.exe", 2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("run: ", 0), 0u) << err.Message();
  EXPECT_EQ(record.Last("run.pid"), "<none>");
}

}  // namespace
}  // namespace korvel::app
