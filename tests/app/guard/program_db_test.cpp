#include "app/guard/program_db.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "app/guard/guard.h"
#include "core/utf.h"
#include "support/files.h"
#include "win32/dispatch/action_table.h"

namespace korvel::app {
namespace {

using core::Narrow;

TEST(IniValue, KeysCaseBlanksAndQuotes) {
  test::TempDir dir;
  std::wstring f = dir / L"dbserver.ini";
  test::WriteFileBytes(f, "[A]\r\nServerName = SRV\\SQL \r\n  maindatabase=  \"StwPh\"  \r\n[B]\r\nServerName=Other\r\nEmpty=\r\n");
  EXPECT_EQ(iniValue(Narrow(f), "MainDatabase"), "StwPh");
  EXPECT_EQ(iniValue(Narrow(f), "ServerName"), "SRV\\SQL");  // the first line wins, sections aside
  EXPECT_EQ(iniValue(Narrow(f), "Empty"), "");
  EXPECT_EQ(iniValue(Narrow(f), "Missing"), "");
  EXPECT_EQ(iniValue(Narrow(dir / L"none.ini"), "ServerName"), "");
  // The programs write ANSI: a Windows-1252 value reads as its letters.
  test::WriteFileBytes(f, "Data=C:\\\xC9vidence\r\n");
  EXPECT_EQ(iniValue(Narrow(f), "Data"), "C:\\\xC3\x89vidence");
}

TEST(Database, JetFilesAndSQLCompanies) {
  test::TempDir dir;
  std::wstring jet = dir / L"Jet", sql = dir / L"Sql";
  ::CreateDirectoryW(jet.c_str(), nullptr);
  ::CreateDirectoryW((jet + L"\\Data").c_str(), nullptr);
  ::CreateDirectoryW(sql.c_str(), nullptr);
  test::WriteFileBytes(jet + L"\\Data\\Firma_2024.mdb", "");
  test::WriteFileBytes(sql + L"\\dbserver.ini", "ServerName=SRV\r\nMainDatabase=StwPh\r\n");
  Guard g(Narrow(dir / L"data\\work"));
  g.Approve(Narrow(jet + L"\\Pohoda.exe"));
  EXPECT_EQ(g.Database("Firma_2024"), "Firma_2024.mdb");
  EXPECT_EQ(g.Database("Other"), "Other");
  EXPECT_EQ(g.Database("x.mdb"), "x.mdb");
  g.Approve(Narrow(sql + L"\\Pohoda.exe"));
  EXPECT_EQ(g.Database("Firma_2024"), "StwPh_Firma_2024");
  EXPECT_EQ(g.Database("stwph_Firma_2024"), "stwph_Firma_2024");
  EXPECT_EQ(g.Database("a.b"), "a.b");
}

TEST(OpenedHandles, PlainAndBatchedOpens) {
  std::string jet = "\"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\\\p\\\\x.mdb;Mode=Read\"";
  std::string sql = "\"Provider=SQLOLEDB;Data Source=S;Initial Catalog=M;Integrated Security=SSPI;Application Name=jet.oledb\"";
  struct {
    std::string call, reply;
    std::vector<std::pair<std::int64_t, bool>> want;
  } cases[] = {
      {"{\"n\":\"DBOpen\",\"a\":[" + jet + ",false]}", "{\"r\":[3,\"\"]}", {{3, true}}},
      {"{\"n\":\"DBOpen\",\"a\":[" + jet + ",false]}", "{\"r\":[3,null]}", {{3, true}}},
      // The application name is no provider.
      {"{\"n\":\"DBOpen\",\"a\":[" + sql + ",true]}", "{\"r\":[4,\"\"]}", {{4, false}}},
      {"{\"n\":\"DBOpen\",\"a\":[" + jet + ",false]}", "{\"r\":[0,\"policy: no\"]}", {}},
      {"{\"n\":\"DBOpen\",\"a\":[" + jet + ",false]}", "{\"s\":\"refused\",\"m\":\"x\"}", {}},
      {"{\"n\":\"Batch\",\"a\":[[{\"n\":\"Info\",\"a\":[1]},{\"n\":\"DBOpen\",\"a\":[" + jet +
           ",false]},{\"n\":\"DBOpen\",\"a\":[" + sql + ",true]}]]}",
       "{\"r\":[[{\"r\":[{}]},{\"r\":[7,\"\"]},{\"r\":[8,\"\"]}]]}", {{7, true}, {8, false}}},
      {"{\"n\":\"Batch\",\"a\":[[{\"n\":\"DBOpen\",\"a\":[" + jet + ",false]}]]}", "{\"s\":\"error\"}", {}},
      {"not json", "{}", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::int64_t, bool>> got;
    for (const OpenedHandle& h : openedHandles(c.call, c.reply)) got.emplace_back(h.handle, h.jet);
    EXPECT_EQ(got, c.want) << c.call << " " << c.reply;
  }
}

// Omega's companies come from its Jet database (here: rows the test gives)
// and are read again at most every 10 seconds.
TEST(OmegaCompanies, FoldersFromTheCompanyTable) {
  test::TempDir dir;
  std::string program = Narrow(dir / L"Omega"), work = Narrow(dir / L"data\\work");
  std::vector<std::vector<std::string>> rows = {
      {"Firmy\\A", "a.dat"}, {" D:\\ ", "firma.dat"}, {"", "x"}, {"E:\\Data\\B", " "}, {"\\\\srv\\share\\C", "c"}};
  int queries = 0;
  std::string askedFile;
  auto now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  Guard g(work);
  g.SetClock([&] { return now; });
  g.SetJetRows([&](const std::string& file, const std::string& query) {
    ++queries;
    askedFile = file;
    EXPECT_EQ(query, "SELECT C100_AdresarSuboru, C101_MenoSuboru FROM T002_PripojeneFirmy");
    return rows;
  });
  g.Approve(program + "\\Omega.exe");
  const win32::Action& stat = *win32::FindAction("Stat");
  auto check = [&](const std::string& p) { return g.Check("Stat", stat, {p}).Message(); };
  EXPECT_EQ(check(program + "\\Firmy\\A\\x.dat"), "");  // under the program folder anyway
  EXPECT_EQ(check("D:\\firma.dat\\x.dat"), "");
  EXPECT_EQ(askedFile, program + "\\Omega.mdb");
  EXPECT_EQ(check("\\\\srv\\share\\C\\1.dat"), "");
  EXPECT_EQ(check("D:\\other\\x.dat"), "Stat: D:\\other\\x.dat is outside the program's folders");
  EXPECT_EQ(check("E:\\Data\\B\\x"), "Stat: E:\\Data\\B\\x is outside the program's folders");
  EXPECT_EQ(queries, 1);
  // A newly connected company is seen once the list is 10 seconds old.
  rows.push_back({"F:\\New", "n"});
  now += std::chrono::seconds(10);
  EXPECT_EQ(check("F:\\New\\x"), "Stat: F:\\New\\x is outside the program's folders");
  now += std::chrono::seconds(1);
  EXPECT_EQ(check("F:\\New\\x"), "");
  EXPECT_EQ(queries, 2);
  // No company database: only the ordinary roots.
  rows.clear();
  now += std::chrono::seconds(11);
  EXPECT_EQ(check("F:\\New\\x"), "Stat: F:\\New\\x is outside the program's folders");
  EXPECT_EQ(check(work + "\\x"), "");
}

}  // namespace
}  // namespace korvel::app
