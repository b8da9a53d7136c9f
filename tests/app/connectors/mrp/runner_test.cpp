#include "app/connectors/mrp/runner.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "core/fold.h"
#include "core/utf.h"
#include "protocol/mrp/outcome.h"
#include "support/files.h"

namespace korvel::app {
namespace {

using test::TempDir;

constexpr const char* kPassword = "Tajne-Heslo1";

// A private LOCALAPPDATA with one MRP-K/S command-line log that already
// holds another run's block, and the stand-in's scenario.
class MRPRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
    std::wstring logDir = tmp / L"MRP\\Firma\\MRPKS\\Profil";
    ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
    logPath = logDir + L"\\CmdLineLog.txt";
    // This block is in the log before any run, so a reply that contains it has taken more than the
    // text added since the start.
    test::WriteFileBytes(logPath, "***** BEGIN (0000000000000000) *****\r\nolder run\r\n***** END (0000000000000000) *****\r\n");
    ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", (tmp / L"scenario.txt").c_str());
    mrpRunLimit = std::chrono::seconds(60);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", nullptr);
    mrpRunLimit = std::chrono::minutes(5);
  }

  void scenario(const std::string& lines) {
    test::WriteFileBytes(tmp / L"scenario.txt", "log=" + core::Narrow(logPath) + "\nrecord=" +
                                                    core::Narrow(tmp / L"record.txt") + "\n" + lines);
  }

  // Makes one run with a fixed connection. It has the profile FV so that imports can start, and
  // EXPFAKVY gets a filter so that the command file has one to show. Tests pass the same reply to
  // several runs, so mrpRun must not leave values of an earlier run in it.
  core::Error run(const std::string& command, protocol::MRPReply& reply, const std::string& data = "") {
    protocol::MRPConn conn;
    conn.Server = "localhost/3050";
    conn.Database = "C:\\Data";
    conn.Firm = 1;
    conn.User = "KORVEL";
    conn.ProfFV = "FV";
    protocol::MRPRequest req;
    req.Command = command;
    req.Data.assign(data.begin(), data.end());
    if (command == "EXPFAKVY") req.Filter = {{"UUID", "u-1"}};
    return mrpRun(core::Narrow(test::StandinPath(L"mrpks.exe")), conn, kPassword, req, reply);
  }

  std::string base() {
    std::string b;
    EXPECT_FALSE(mrpBase(b));
    return b;
  }

  TempDir tmp;
  std::wstring logPath;
};

TEST_F(MRPRun, ExportGivesTheCleanResultFilesAndItsOwnLog) {
  // Result.XML and IMPORT.xml bear the names of the run's own files in another letter case, and so
  // are not returned as exports. The others come back sorted by name, though b.txt is listed
  // before a.csv.
  scenario("files=b.txt,Result.XML,IMPORT.xml,a.csv\n");
  protocol::MRPReply reply;
  ASSERT_FALSE(run("EXPFAKVY", reply)) << reply.Log;
  std::string result(reply.Result.begin(), reply.Result.end());
  EXPECT_EQ(result.find(kPassword), std::string::npos);
  EXPECT_NE(result.find("<Result>1</Result><Message>Príkaz bol vykonaný</Message>"), std::string::npos) << result;
  std::vector<std::string> names;
  for (const auto& f : reply.Files) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.csv", "b.txt", "export.xml"}));
  EXPECT_NE(reply.Log.find("----- BEGIN (EXPFAKVY) -----"), std::string::npos) << reply.Log;
  EXPECT_EQ(reply.Log.find("older run"), std::string::npos);
  // The log has to start with this run's own block, with nothing in front of it.
  EXPECT_EQ(reply.Log.rfind("***** BEGIN (", 0), 0u);

  // The command line, the command file and its run folder as the program
  // saw them; nothing of the run is left behind.
  std::string record = test::ReadFileBytes(tmp / L"record.txt");
  std::string line = record.substr(0, record.find('\n'));
  std::string exe = core::Narrow(test::StandinPath(L"mrpks.exe"));
  ASSERT_EQ(line.rfind("\"" + exe + "\" /c\"" + base() + "\\", 0), 0u) << line;
  // Besides the two paths the line has 36 characters: 2 quotes around the program, 4 for the
  // blank, /c and the opening quote, 1 backslash, 16 for the run folder's name and 13 for
  // \command.xml with the closing quote.
  EXPECT_EQ(line.size(), exe.size() + 2 + 4 + base().size() + 1 + 16 + std::string("\\command.xml\"").size()) << line;
  EXPECT_NE(record.find("<UserPwd>Tajne-Heslo1</UserPwd>"), std::string::npos);
  EXPECT_NE(record.find("<Filter><UUID>u-1</UUID></Filter>"), std::string::npos);
  // The base folder goes together with the run folder, so a finished run leaves no trace under it.
  EXPECT_FALSE(test::FileExists(core::Widen(base())));
}

TEST_F(MRPRun, Windows1250ResultAndImports) {
  scenario("encoding=windows-1250\n");
  protocol::MRPReply reply;
  ASSERT_FALSE(run("EXPCISRAD", reply));
  std::string result(reply.Result.begin(), reply.Result.end());
  // The accented letters are single bytes in windows-1250 and are found here as UTF-8, so the
  // result was converted on its way into the reply.
  EXPECT_NE(result.find("<Message>Príkaz bol vykonaný</Message>"), std::string::npos) << result;

  std::string doc = "<MRPKSData><IssuedInvoices><Invoice><UUID>1</UUID></Invoice></IssuedInvoices></MRPKSData>";
  scenario("");
  ASSERT_FALSE(run("IMPFAKVY1", reply, doc));
  result.assign(reply.Result.begin(), reply.Result.end());
  EXPECT_NE(result.find("<Data><Imported>" + std::to_string(doc.size()) + "</Imported></Data>"), std::string::npos);
  // The same reply held the export's file a moment ago; an import has to leave the list empty.
  EXPECT_TRUE(reply.Files.empty());
  EXPECT_NE(test::ReadFileBytes(tmp / L"record.txt").find("<ProfCode>FV</ProfCode><Path>"), std::string::npos);

  // A failed exit after the result: an import fails unless its result is 1,
  // an export comes back.
  scenario("exit=3\nresult=12\n");
  core::Error e = run("IMPFAKVY1", reply, doc);
  EXPECT_EQ(e.Message(), "MRP-K/S ended abnormally after its result 12 (exit status 3)");
  // The import may have changed data before the bad exit, so its error becomes one of unknown
  // outcome. The export below succeeds under the same scenario.
  EXPECT_EQ(protocol::mrpOutcome(true, e).Message().rfind("outcome_unknown: ", 0), 0u);
  EXPECT_FALSE(run("EXPCISRAD", reply));
}

TEST_F(MRPRun, RefusalsFromTheLog) {
  protocol::MRPReply reply;
  scenario("mode=refuse-login\n");
  // Compares the kind of error and not its text, so it also holds when the error is wrapped in
  // another.
  EXPECT_TRUE(core::Is(run("EXPCISRAD", reply), protocol::errSignInRefused()));
  scenario("mode=no-seat\n");
  EXPECT_TRUE(core::Is(run("EXPCISRAD", reply), protocol::errNoSeat()));
  // The log is in the reply although the run failed, so the cause can still be read there.
  EXPECT_NE(reply.Log.find("LICENCOVANÝCH"), std::string::npos);
  scenario("mode=no-result\n");
  // The brackets hold the error of the program's exit. Here it ended normally and merely left no
  // result file, hence <nil>.
  EXPECT_EQ(run("EXPCISRAD", reply).Message(), "MRP-K/S wrote no result (<nil>)");
  scenario("mode=bad-result\n");
  EXPECT_EQ(run("EXPCISRAD", reply).Message(),
            "MRP-K/S's result file is not used: the result file is of another command (\"OTHER\", not EXPCISRAD)");
}

TEST_F(MRPRun, ThePasswordNeverComesBack) {
  protocol::MRPReply reply;
  scenario("mode=echo-log\n");
  ASSERT_FALSE(run("EXPCISRAD", reply));
  EXPECT_EQ(reply.Log.find(kPassword), std::string::npos);
  // Just the line with the password is dropped; the rest of the block, up to its end mark, stays.
  EXPECT_NE(reply.Log.find("----- END (EXPCISRAD)"), std::string::npos);
  scenario("mode=echo-result\n");
  EXPECT_EQ(run("EXPCISRAD", reply).Message(),
            "MRP-K/S's result file is not used: MRP-K/S's answer holds the MRP password outside its connection "
            "details: it is not returned");
  // The run before this one succeeded with the same reply, so a refused result has to clear what
  // was there.
  EXPECT_TRUE(reply.Result.empty());
  EXPECT_FALSE(test::FileExists(core::Widen(base())));
}

TEST_F(MRPRun, LimitsOfTimeAndSize) {
  protocol::MRPReply reply;
  mrpRunLimit = std::chrono::milliseconds(1500);
  scenario("mode=hang\n");
  EXPECT_EQ(run("EXPCISRAD", reply).Message(),
            "outcome_unknown: MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a "
            "hung run)");
  EXPECT_FALSE(test::FileExists(core::Widen(base())));
  // Set back before the next run, which has to write a very large export and would otherwise be
  // stopped by the time limit instead of the size limit.
  mrpRunLimit = std::chrono::seconds(60);
  scenario("mode=huge\n");
  EXPECT_EQ(run("EXPCISRAD", reply).Message(), "the export is larger than 40 MiB: narrow the filter");
}

TEST_F(MRPRun, AChildLeftBehindEndsWithTheJob) {
  protocol::MRPReply reply;
  scenario("mode=child\nexit=0\nchildpid=" + core::Narrow(tmp / L"child.txt") + "\n");
  EXPECT_EQ(run("EXPCISRAD", reply).Message(), "MRP-K/S wrote no result (<nil>)");
  std::string pid = test::ReadFileBytes(tmp / L"child.txt");
  ASSERT_FALSE(pid.empty());
  // Opening fails when the child is already gone, which is as good as seeing it end. Otherwise it
  // gets 10 seconds to end.
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  if (h) {
    EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    ::CloseHandle(h);
  }
}

TEST_F(MRPRun, ARunningEarlierRunStopsANewOne) {
  std::string b = base();
  std::wstring exe = test::StandinPath(L"mrpks.exe");
  // Named in another letter case on the earlier run's command line.
  std::wstring line = L"\"" + exe + L"\" --hang " + core::Widen(core::LowerText(b) + "\\0123456789abcdef");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // literal.
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(pi.hThread);
  // The earlier run is recognised by the base folder on its command line, compared without regard
  // to letter case.
  EXPECT_TRUE(mrpRunning(b));
  scenario("");
  protocol::MRPReply reply;
  core::Error e = run("EXPCISRAD", reply);
  // This kind of error tells the caller that the command did not begin, so nothing can have been
  // changed.
  EXPECT_TRUE(core::Is(e, protocol::errNotStarted()));
  EXPECT_EQ(e.Message(), "not started: an earlier run of MRP-K/S started by the Korvel app still runs: wait until it ends");
  ::TerminateProcess(pi.hProcess, 1);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hProcess);
  // TerminateProcess returns before the process has gone, so without the wait above this check
  // could still find it.
  EXPECT_FALSE(mrpRunning(b));
  EXPECT_FALSE(run("EXPCISRAD", reply));
}

TEST_F(MRPRun, FoldersAndTheirLists) {
  std::string b = base();
  std::string parent = b.substr(0, b.find_last_of('\\'));
  ::SHCreateDirectoryExW(nullptr, core::Widen(parent).c_str(), nullptr);
  ASSERT_FALSE(mrpOwnDir(b));
  ASSERT_FALSE(mrpOwnDir(b));  // an existing folder gets the list again
  test::WriteFileBytes(core::Widen(b + "\\left.txt"), "x");
  ::CreateDirectoryW(core::Widen(b + "\\sub").c_str(), nullptr);
  // A file in a subfolder, then marked read-only: Windows refuses to delete such a file until the
  // mark is taken off, so the cleanup has to go into folders and clear it.
  test::WriteFileBytes(core::Widen(b + "\\sub\\f"), "x");
  ::SetFileAttributesW(core::Widen(b + "\\sub\\f").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(mrpCleanup(b));
  EXPECT_FALSE(test::FileExists(core::Widen(b)));
  EXPECT_FALSE(mrpCleanup(b));  // gone already: nothing to do

  ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"relative");
  std::string out;
  // A relative path is treated as if the variable were missing, since a run folder must not depend
  // on the current directory.
  EXPECT_EQ(mrpBase(out).Message(), "LOCALAPPDATA is not set: no folder of this Windows user for the run");
}

TEST(MRPLogs, OnlyTheNewTextOfEachLog) {
  TempDir tmp;
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
  // The folder and file names differ in letter case, and both logs have to be found.
  std::wstring a = tmp / L"MRP\\A\\MRPKS\\P", b = tmp / L"mrp\\B\\mrpks\\Q";
  ::SHCreateDirectoryExW(nullptr, a.c_str(), nullptr);
  ::SHCreateDirectoryExW(nullptr, b.c_str(), nullptr);
  test::WriteFileBytes(a + L"\\CmdLineLog.txt", "old\r\n");
  test::WriteFileBytes(b + L"\\cmdlinelog.txt", "a much longer old text\r\n");
  // Taken before the logs change: these sizes mark where the new text begins.
  auto sizes = mrpLogSizes();
  EXPECT_EQ(sizes.size(), 2u);
  test::WriteFileBytes(a + L"\\CmdLineLog.txt", "old\r\nnew \x9A\r\n");
  // The file falls from 24 bytes to 8, less than the size noted, so the old position means nothing
  // any more.
  test::WriteFileBytes(b + L"\\cmdlinelog.txt", "shrunk\r\n");  // replaced: read from its start
  std::wstring c = tmp / L"MRP\\C\\MRPKS\\R";
  ::SHCreateDirectoryExW(nullptr, c.c_str(), nullptr);
  test::WriteFileBytes(c + L"\\CmdLineLog.txt", std::string(70000, 'x'));  // new: read whole, up to 64 KiB
  std::string added = mrpLogAdded(sizes);
  // The first log is read from byte 5, after "old" and its line end. Byte 9A is š in windows-1250,
  // line ends become a single newline, and the 70000 letters are cut to 65536.
  EXPECT_EQ(added, "new š\nshrunk\n" + std::string(65536, 'x'));
  // The dashes mark the command's own block. The block with asterisks opens around it, and alone
  // does not show that the command was started.
  EXPECT_TRUE(mrpStarted("x ----- BEGIN (EXPCISRAD)"));
  EXPECT_FALSE(mrpStarted("***** BEGIN (x)"));
}

}  // namespace
}  // namespace korvel::app
