#include "win32/process/start_process.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>

#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "program_copies.h"
#include "support/process.h"
#include "win32/process/command_line.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/process/own_started.h"
#include "win32/process/process_image.h"
#include "win32/process/processes.h"
#include "win32/files/work_dir.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

struct Starts : ::testing::Test {
  void SetUp() override {
    test::EndChildrenAtExit();
    ReleaseProcesses();
    workBefore = WorkDir();
    SetWorkDir(core::Narrow(work.path()));
  }
  void TearDown() override {
    for (auto& [pid, entry] : heldProcs()) ::TerminateProcess(entry.h.get(), 9);
    ReleaseProcesses();
    SetWorkDir(workBefore);
  }
  std::string recordText() { return test::ReadFileBytes(core::Widen(ownStartedPath())); }
  test::TempDir work;
  test::ProgramFolder programs;
  std::string workBefore;
};

}  // namespace

TEST(QuoteArg, ReadsBackAsOneArgument) {
  for (std::wstring s : {L"C:\\Pohoda\\Pohoda.exe", L"C:\\Program Files\\STORMWARE\\Pohoda.exe", L"a\tb", L"",
                         L"C:\\dir with space\\", L"say \"hi\"\\", L"x\\\\\"y"}) {
    std::wstring line = L"prog.exe " + quoteArg(s);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2) << core::Narrow(line);
    EXPECT_EQ(std::wstring(argv[1]), s) << core::Narrow(line);
    ::LocalFree(argv);
  }
  EXPECT_EQ(quoteArg(L"C:\\Pohoda\\Pohoda.exe"), L"C:\\Pohoda\\Pohoda.exe");
}

TEST_F(Starts, StartProcessHoldsTheNewProcessWithThePathAsGiven) {
  test::ProgramFolder spaced;
  std::string exe = spaced.AddUTF8(L"Omega.exe");
  std::wstring cwdRecord = work / L"cwd.txt";
  ::SetEnvironmentVariableW(L"KORVEL_STANDIN_CWD", cwdRecord.c_str());
  auto [p, err] = StartProcess(exe);
  ::SetEnvironmentVariableW(L"KORVEL_STANDIN_CWD", nullptr);
  ASSERT_FALSE(err) << err.Message();
  // It runs in its own folder, with this process's environment.
  ASSERT_TRUE(test::WaitFor([&] { return test::FileSize(cwdRecord) > 0; }));
  std::string cwd = test::ReadFileBytes(cwdRecord);
  EXPECT_EQ(_wcsicmp(std::wstring(reinterpret_cast<const wchar_t*>(cwd.data()), cwd.size() / 2).c_str(),
                     spaced.path().c_str()),
            0);
  EXPECT_EQ(p.Exe, exe);
  EXPECT_EQ(p.Parent, 0u);
  EXPECT_NE(p.Created, 0u);
  ASSERT_TRUE(heldProcs().count(p.PID));
  EXPECT_EQ(heldProcs().at(p.PID).p, p);
  // Started with its own path alone as the command line.
  std::string line;
  ASSERT_FALSE(readCommandLine(p.PID, line));
  EXPECT_EQ(line, core::Narrow(quoteArg(core::Widen(exe))));

  auto [none, missing] = StartProcess(core::Narrow(programs.path()) + "\\missing.exe");
  EXPECT_TRUE(missing);
  EXPECT_EQ(none, Proc{});
  auto [nul, bad] = StartProcess(std::string("a\0b.exe", 7));
  EXPECT_TRUE(bad);
}

TEST_F(Starts, ACommandLineIsReadFromTheProcess) {
  std::wstring exe = programs.Add(L"Olymp.exe");
  std::uint32_t pid = test::Launch(exe, {L"/x", L"jméno s mezerou", L"účet"});
  std::string line;
  ASSERT_FALSE(readCommandLine(pid, line));
  EXPECT_EQ(line, core::Narrow(test::QuoteArg(exe) + L" /x \"jméno s mezerou\" účet"));
  EXPECT_EQ(commandLine(pid), line);
  test::End(pid);

  core::Error e = readCommandLine(0xFFFFFFF0u, line);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("command line of pid"), std::string::npos) << e.Message();
  EXPECT_EQ(commandLine(0xFFFFFFF0u), "");
}

// A job reports a new process as soon as it is made; Wine writes the
// command line into the process only as it starts, and moves it once. Every
// read from the report on gives the whole command line or an error.
TEST_F(Starts, ACommandLineReadWhileItsProcessStartsIsWholeOrNotRead) {
  std::wstring opener = programs.Add(L"Opener.exe");
  std::wstring exe = programs.Add(L"Olymp.exe");
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  ASSERT_TRUE(job && port);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT assoc{};
  assoc.CompletionPort = port.get();
  ASSERT_TRUE(::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &assoc, sizeof assoc));
  for (int i = 0; i < 10; ++i) {
    std::wstring want = test::QuoteArg(exe) + L" run-" + std::to_wstring(i);
    // The opener starts want's command line once it runs in the job.
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_opener.exe", want.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = test::QuoteArg(opener);
    BOOL started =
        ::CreateProcessW(opener.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_opener.exe", nullptr);
    ASSERT_TRUE(started);
    UniqueHandle openerProcess(pi.hProcess), openerThread(pi.hThread);
    ASSERT_TRUE(::AssignProcessToJobObject(job.get(), openerProcess.get()));
    ::ResumeThread(openerThread.get());
    DWORD child = 0;
    while (child == 0) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      ASSERT_TRUE(::GetQueuedCompletionStatus(port.get(), &message, &key, &overlapped, 60000));
      auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped));
      if (message == JOB_OBJECT_MSG_NEW_PROCESS && pid != pi.dwProcessId) child = pid;
    }
    UniqueHandle held(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child));  // keeps the id its own
    ASSERT_TRUE(held);
    int read = 0;
    for (int tries = 0; tries < 5000 && read < 50; ++tries) {
      std::string line;
      if (readCommandLine(child, line)) continue;
      ++read;
      ASSERT_EQ(line, core::Narrow(want)) << "read " << read;
    }
    EXPECT_GT(read, 0);
    ::TerminateProcess(held.get(), 9);
    ::WaitForSingleObject(held.get(), 60000);
    test::End(pi.dwProcessId);
  }
}

TEST_F(Starts, AnEmptyKeyStartsEveryTimeAndNotesNothing) {
  std::string exe = programs.AddUTF8(L"Omega.exe");
  auto [a, e1] = StartOwnProcess(exe, "");
  auto [b, e2] = StartOwnProcess(exe, "");
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_NE(a.PID, b.PID);
  EXPECT_FALSE(test::FileExists(core::Widen(ownStartedPath())));
}

TEST_F(Starts, TheSameKeyReusesItsProcessAndAnotherProgramReplacesIt) {
  std::string omega = programs.AddUTF8(L"Omega.exe");
  std::string olymp = programs.AddUTF8(L"Olymp.exe");
  auto [a, e1] = StartOwnProcess(omega, "window");
  ASSERT_FALSE(e1) << e1.Message();
  EXPECT_TRUE(running(a));
  auto [b, e2] = StartOwnProcess(LowerText(omega), "window");  // exe compared ignoring case
  ASSERT_FALSE(e2);
  EXPECT_EQ(b, a);

  ownStartedRecord record;
  ASSERT_FALSE(core::json::Unmarshal(recordText(), record));
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record["window"].Exe, omega);
  EXPECT_EQ(record["window"].P, a);
  EXPECT_NE(record["window"].Thread, 0u);

  auto [c, e3] = StartOwnProcess(olymp, "window");
  ASSERT_FALSE(e3);
  EXPECT_NE(c.PID, a.PID);
  EXPECT_TRUE(running(a)) << "the first program keeps running";
  ASSERT_FALSE(core::json::Unmarshal(recordText(), record));
  EXPECT_EQ(record["window"].Exe, olymp);
}

TEST_F(Starts, TheRecordIsOneCompactObjectInKeyOrder) {
  std::string exe = programs.AddUTF8(L"Omega.exe");
  auto [b, e1] = StartOwnProcess(exe, "b");
  auto [a, e2] = StartOwnProcess(exe, "a");
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  std::string want = "{" + core::Format("\"a\":{\"Exe\":%s,\"Proc\":%s,\"Thread\":", core::json::Marshal(exe),
                                        core::json::Marshal(a));
  EXPECT_EQ(recordText().substr(0, want.size()), want);
  EXPECT_NE(recordText().find(",\"b\":{"), std::string::npos) << recordText();
  EXPECT_FALSE(test::FileExists(core::Widen(ownStartedPath() + ".tmp")));
}

TEST_F(Starts, ARecordedIdOfAnotherProcessIsNotReused) {
  // The record names this test program's id, once with another creation
  // time (as when Windows gave a recorded id to a new process) and once
  // with its own (a record written by someone else): neither is the program.
  std::string exe = programs.AddUTF8(L"Omega.exe");
  ProcessTimes own;
  ASSERT_FALSE(processTimes(::GetCurrentProcess(), own));
  for (std::uint64_t created : {own.Created - 1, own.Created}) {
    Proc self;
    self.PID = ::GetCurrentProcessId();
    self.Exe = exe;
    self.Created = created;
    EXPECT_EQ(running(self), created == own.Created);
    ASSERT_FALSE(saveOwnStarted({{"k", ownEntry{exe, self, ::GetCurrentThreadId()}}}));
    // This process has read its record already, so a fresh agent starts.
    test::AgentAnswer answer = test::RunOwnStartAgent(work.path(), exe, "k");
    EXPECT_EQ(answer.err, "");
    EXPECT_NE(answer.proc.PID, self.PID);
    EXPECT_TRUE(running(answer.proc));
    test::End(answer.proc.PID);
  }
}

TEST_F(Starts, AFirstThreadLeftSuspendedIsResumedOnReuse) {
  // The agent ended between the start and the resume.
  std::string exe = programs.AddUTF8(L"Omega.exe");
  Proc p;
  StartedThread thread;
  ASSERT_FALSE(startProcess(exe, true, p, thread));
  ASSERT_FALSE(saveOwnStarted({{"k", ownEntry{exe, p, thread.id}}}));
  test::AgentAnswer answer = test::RunOwnStartAgent(work.path(), exe, "k");
  EXPECT_EQ(answer.err, "");
  EXPECT_EQ(answer.proc, p);
  DWORD before = ::SuspendThread(thread.handle.get());
  EXPECT_EQ(before, 0u) << "the first thread runs";
  ::ResumeThread(thread.handle.get());
}
