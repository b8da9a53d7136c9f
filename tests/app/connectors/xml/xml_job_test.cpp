// XML jobs end to end: the stand-in service sends "xml" messages, the job
// runs the stand-in POHODA (or PAMICA) copied under the program's name, and
// each outcome comes back as its "xmlreply".
#include <gtest/gtest.h>

#include <windows.h>

#include "app/connectors/xml/xml_job.h"
#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "core/base64.h"
#include "protocol/product.h"
#include "support/files.h"
#include "win32/base/codepage.h"
#include "win32/files/work_dir.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(XMLJobRules, DatabaseNames) {
  struct {
    const char* db;
    bool ok;
  } cases[] = {
      {"StwPh_12345678_2024", true}, {"Firma s.r.o", false}, {"a (12)", true},  {"a (123)", true},
      {"a (1234)", false},           {"", false},            {"a..b", false},   {"a(12)", false},
      {"a (x)", false},              {"a/b", false},         {"a ()", false},   {"x\\y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlDatabaseName(c.db), c.ok) << c.db;
  EXPECT_TRUE(xmlDatabaseName(std::string(100, 'a')));
  EXPECT_FALSE(xmlDatabaseName(std::string(101, 'a')));
}

TEST(XMLJobRules, CommandLineQuotesEveryArgumentAndRefusesWhatWouldShiftThem) {
  std::string line;
  ASSERT_FALSE(programCmdLine({"C:\\P\\Pohoda.exe", "/XML", "Jana Nová", "tajné heslo", "C:\\w\\job.ini"}, line));
  EXPECT_EQ(line, "\"C:\\P\\Pohoda.exe\" \"/XML\" \"Jana Nová\" \"tajné heslo\" \"C:\\w\\job.ini\"");
  struct {
    std::vector<std::string> args;
    const char* want;
  } refused[] = {
      {{"p", "/XML", "ja\"na", "x", "i"},
       "the POHODA/PAMICA login's user name has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
      {{"p", "/XML", "jana", "he\"slo", "i"},
       "the POHODA/PAMICA login's password has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
      {{"p", "/XML", "jana", "heslo\\", "i"},
       "the POHODA/PAMICA login's password ends in a backslash (\\), which the program's command line cannot take: "
       "change it"},
      {{"p", "/XML", "jana", "x", "C:\\w\"\\job.ini"},
       "the POHODA/PAMICA login's work folder has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
      {{"p", "/XML", std::string("ja\0na", 5), "x", "i"},
       "the POHODA/PAMICA login's user name has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
  };
  for (const auto& c : refused) {
    core::Error e = programCmdLine(c.args, line);
    EXPECT_EQ(e.Message(), c.want);
    // The refusal never repeats what it refused.
    EXPECT_EQ(e.Message().find("he\"slo"), std::string::npos);
  }
}

TEST(XMLJobRules, JobINIIsSixLinesEndedByCRLF) {
  EXPECT_EQ(xmlJobINI("C:\\j\\request.xml", "C:\\j\\response.xml", "StwPh_1_2024.mdb"),
            "[XML]\r\ninput_xml=C:\\j\\request.xml\r\nresponse_xml=C:\\j\\response.xml\r\ndatabase=StwPh_1_2024.mdb\r\n"
            "check_duplicity=1\r\nformat_output=0\r\n");
}

// A Client with a chosen POHODA (the stand-in under its name), a kept login
// and a work folder of its own, connected to the stand-in service.
class XMLJob : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::InstallCodePages();
    workBefore = win32::WorkDir();
    work = core::Narrow(f.dir.path()) + "\\work";
    ::CreateDirectoryW(core::Widen(work).c_str(), nullptr);
    win32::SetWorkDir(work);
    record = f.dir.path() + L"\\record.txt";
    ::SetEnvironmentVariableW(L"KORVEL_XML_RECORD", record.c_str());
  }
  void TearDown() override {
    f.Stop();
    ::SetEnvironmentVariableW(L"KORVEL_XML_RECORD", nullptr);
    win32::SetWorkDir(workBefore);
  }

  // Copies the stand-in as name into a program folder; answers its path.
  std::string install(const std::wstring& folder, const std::wstring& name) {
    std::wstring dir = f.dir.path() + L"\\" + folder;
    ::CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring exe = dir + L"\\" + name;
    EXPECT_TRUE(::CopyFileW(test::StandinPath(L"xml_program.exe").c_str(), exe.c_str(), FALSE));
    return core::Narrow(exe);
  }

  void choose(const std::string& exe, const protocol::Login& login) {
    target = exe;
    f.client.LoginDir = core::Narrow(f.dir.path()) + "\\logins";
    ::CreateDirectoryW(core::Widen(f.client.LoginDir).c_str(), nullptr);
    f.client.Found = {exe};
    f.client.Target = exe;
    f.client.Guard->Approve(exe);
    std::string product = protocol::Product(exe) == "pamica" ? "pamica" : "pohoda";
    ASSERT_FALSE(SaveLogin(f.client.LoginDir, f.client.loginKey(product), login));
  }

  // Sends one "xml" message and waits for its answer.
  protocol::Msg run(const std::string& request, const std::string& db = "StwPh_1_2024", const std::string& exe = "") {
    if (!conn) {
      f.Start();
      conn = f.service.WaitConnection();
      EXPECT_TRUE(conn && conn->WaitHandshake());
      f.WaitUp(1);
    }
    protocol::Msg m;
    m.Type = "xml";
    m.Seq = ++seq;
    m.Text = core::Base64Encode(request);
    m.DB = db;
    m.Exe = exe;
    EXPECT_TRUE(conn->Send(m));
    protocol::Msg answer;
    while (conn->Next(answer, 60s))
      if (answer.Type == "xmlreply" && answer.Seq == seq) return answer;
    ADD_FAILURE() << "no xmlreply for " << seq;
    return {};
  }

  std::string response(const protocol::Msg& m) {
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(core::Base64Decode(m.Text, b));
    return std::string(b.begin(), b.end());
  }

  // The job folders left in the work folder.
  int jobFolders() {
    int n = 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(core::Widen(work + "\\xml\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
      std::wstring name = fd.cFileName;
      if (name != L"." && name != L"..") ++n;
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return n;
  }

  SessionFixture f;
  std::shared_ptr<test::ServiceConn> conn;
  std::int64_t seq = 0;
  std::string work, workBefore, target;
  std::wstring record;
};

const std::string kList =
    "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><dat:dataPack xmlns:dat=\"d\"><dat:dataPackItem id=\"1\">"
    "<!-- MARK --></dat:dataPackItem></dat:dataPack>";

std::string withMarker(const std::string& marker) {
  std::string r = kList;
  r.replace(r.find("MARK"), 4, marker);
  return r;
}

TEST_F(XMLJob, ResponseComesBackAndTheProgramSawTheJobAsWritten) {
  protocol::Login login;
  login.User = "Jana Nová";
  login.Password = "tajné";
  choose(install(L"POHODA", L"Pohoda.exe"), login);
  protocol::Msg m = run(withMarker("standin:respond"));
  EXPECT_EQ(m.Err, "");
  EXPECT_NE(response(m).find("responsePack"), std::string::npos);

  std::string seen = test::ReadFileBytes(record);
  std::size_t sep = seen.find("--\n");
  ASSERT_NE(sep, std::string::npos) << seen;
  std::string args = seen.substr(0, sep);
  std::string rest = seen.substr(sep + 3);
  std::string ini = rest.substr(0, rest.find("--\n"));
  EXPECT_EQ(args.rfind(target + "\n/XML\nJana Nová\ntajné\n" + work + "\\xml\\", 0), 0u) << args;
  EXPECT_NE(args.find("\\job.ini\n"), std::string::npos);
  EXPECT_EQ(ini.rfind("[XML]\r\ninput_xml=", 0), 0u) << ini;
  EXPECT_NE(ini.find("\\request.xml\r\nresponse_xml="), std::string::npos);
  EXPECT_NE(ini.find("\r\ndatabase=StwPh_1_2024\r\ncheck_duplicity=1\r\nformat_output=0\r\n"), std::string::npos);
  EXPECT_EQ(rest.substr(rest.find("--\n") + 3), withMarker("standin:respond"));
  EXPECT_EQ(jobFolders(), 0);
}

TEST_F(XMLJob, OutcomesOfTheRun) {
  protocol::Login login;
  login.None = true;
  choose(install(L"POHODA", L"Pohoda.exe"), login);
  struct {
    std::string marker;
    std::string wantErr;  // "" answers a response
  } cases[] = {
      {"standin:empty", "outcome_unknown: the program gave no response (exit code 0)"},
      {"standin:nothing standin:exit=3", "outcome_unknown: the program gave no response (exit code 3)"},
      {"standin:exit=552",
       "the program refused to start XML (code 552): the login kept in the Korvel app is wrong, the user has no right "
       "to XML communication (the program's administrator grants it in its access rights: Prístupové práva, "
       "Přístupová práva), no licence seat is free, or the database cannot be opened. Ask the user to check the "
       "user's rights and, when the password changed, to enter the login again in the Korvel app window (the "
       "program's row, \"Change\"); never ask for the password in the chat"},
      {"standin:exit=550", "outcome_unknown: the program gave no response (exit code 550)"},
      // At and past the response limit, made small here so that the reply
      // does not carry 32 MiB through the test's WebSocket.
      {"standin:size=1048576", ""},
      {"standin:size=1048577", "the XML response is too large (1 MiB): narrow the filter or export fewer records"},
  };
  f.client.Timings.xmlResponseLimit = 1u << 20;
  for (const auto& c : cases) {
    protocol::Msg m = run(withMarker(c.marker));
    EXPECT_EQ(m.Err, c.wantErr) << c.marker;
    if (c.wantErr.empty()) {
      EXPECT_EQ(response(m).size(), 1048576u) << c.marker;
    }
    EXPECT_EQ(jobFolders(), 0) << c.marker;
  }
  // A kept login with None sends "@" as the user.
  std::string seen = test::ReadFileBytes(record);
  EXPECT_NE(seen.find("\n/XML\n@\n\n"), std::string::npos) << seen.substr(0, 300);
}

TEST_F(XMLJob, ALateProgramIsStoppedAndTheOutcomeIsUnknown) {
  protocol::Login login;
  login.User = "jana";
  choose(install(L"POHODA", L"Pohoda.exe"), login);
  f.client.Timings.xmlLimit = 1s;
  protocol::Msg m = run(withMarker("standin:hang"));
  EXPECT_EQ(m.Err, "outcome_unknown: the program did not end in 5 minutes and was stopped");
  EXPECT_EQ(jobFolders(), 0);
}

TEST_F(XMLJob, PamicaGetsItsSwitchAndPrintRequestsTheirPDFPath) {
  protocol::Login login;
  login.User = "mzdy";
  login.Password = "p";
  choose(install(L"PAMICA", L"Pamica.exe"), login);
  std::string print =
      "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><dat:dataPack xmlns:dat=\"d\" "
      "xmlns:prn=\"http://www.stormware.cz/schema/version_2/print.xsd\"><dat:dataPackItem id=\"1\"><!-- standin:pdf "
      "--><prn:print><prn:printerSettings><prn:pdf><prn:fileName>{{KORVEL_PDF_OUT}}</prn:fileName><prn:binaryData>"
      "<prn:responseXml>true</prn:responseXml><prn:removeFile>true</prn:removeFile></prn:binaryData></prn:pdf>"
      "</prn:printerSettings></prn:print></dat:dataPackItem></dat:dataPack>";
  protocol::Msg m = run(print, "Mzdy_2024 (12)");
  EXPECT_EQ(m.Err, "");
  std::string seen = test::ReadFileBytes(record);
  EXPECT_NE(seen.find("\n/XMLn\nmzdy\np\n"), std::string::npos) << seen.substr(0, 300);
  // The request the program got names report.pdf in its own job folder.
  EXPECT_NE(seen.find("\\report.pdf</prn:fileName>"), std::string::npos);
  EXPECT_EQ(seen.find("{{KORVEL_PDF_OUT}}"), std::string::npos);
  EXPECT_EQ(jobFolders(), 0);
}

TEST_F(XMLJob, RefusalsBeforeAnythingRuns) {
  protocol::Login login;
  login.User = "jana";
  login.Password = "x\"y";
  choose(install(L"POHODA", L"Pohoda.exe"), login);
  struct {
    std::string request, db, exe, want;
  } cases[] = {
      {kList, "", "", "not a database name"},
      {kList, "a..b", "", "not a database name"},
      {kList, "db", "C:\\Other\\Pohoda.exe", "the active program changed before XML started"},
      {"<!DOCTYPE a><a/>", "db", "", "xml: DOCTYPE and directives are not allowed"},
      {kList, "db", "",
       "the POHODA/PAMICA login's password has a quote mark (\"), which the program's command line cannot take: "
       "change it"},
  };
  for (const auto& c : cases) {
    protocol::Msg m = run(c.request, c.db, c.exe);
    EXPECT_EQ(m.Err, c.want) << c.db << " " << c.exe;
    EXPECT_EQ(jobFolders(), 0);
  }
  EXPECT_FALSE(test::FileExists(record)) << "the program must not have run";

}

TEST_F(XMLJob, RequestSizeAndMissingLogin) {
  choose(install(L"POHODA", L"Pohoda.exe"), protocol::Login{});
  protocol::Msg m = run(kList);
  EXPECT_EQ(m.Err,
            "no POHODA/PAMICA login for XML is kept in the Korvel app: ask the user to enter it in the app's window "
            "(the program's row, \"Enter login\")");
  m = run(std::string((8u << 20) + 1, 'a'));
  EXPECT_EQ(m.Err, "not a request");
}

}  // namespace
}  // namespace korvel::app
