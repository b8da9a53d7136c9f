// The database operations on the whole road through the guard, against the
// ADO stand-in: Omega's companies read through the same automation layer,
// a connection to the program's own data, and statements the guard refuses,
// which never reach the provider.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "app/guard/guard.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/ado_standin.h"
#include "support/files.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"

namespace korvel::app {
namespace {

using core::Narrow;

class DatabaseRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    test::RegisterAdoStandin();
  }
  test::TempDir dir;
};

TEST_F(DatabaseRoad, OmegaCompaniesComeThroughTheAutomationLayer) {
  std::wstring program = dir / L"Omega";
  ::CreateDirectoryW(program.c_str(), nullptr);
  test::AdoDatabase db(dir, L"Omega\\Omega.mdb",
                       "table\tT002_PripojeneFirmy\n"
                       "column\tC100_AdresarSuboru\t202\ncolumn\tC101_MenoSuboru\t202\ncolumn\tC102_Cislo\t3\n"
                       "row\ts:Firmy\\\\Účtovníctvo\ts:a.dat\ti4:7\n"
                       "row\tnull\ts:b.dat\ti4:8\n"
                       "repeat\t11998\ts:D:\\\\F%d\ts:f%d.dat\ti4:%d\n");
  auto rows = jetRows(db.pathUTF8(), "SELECT C100_AdresarSuboru, C101_MenoSuboru, C102_Cislo FROM T002_PripojeneFirmy");
  ASSERT_EQ(rows.size(), 10000u) << "at most 10,000 rows";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Firmy\\Účtovníctvo", "a.dat", "7"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"", "b.dat", "8"}));
  EXPECT_EQ(rows[9999], (std::vector<std::string>{"D:\\F9998", "f9998.dat", "9998"}));
  std::vector<std::string> record = db.Record();
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0], "open Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + db.pathUTF8() + ";Mode=Read;");
  EXPECT_EQ(record.back(), "close");
  // A failed query gives no rows.
  EXPECT_TRUE(jetRows(db.pathUTF8(), "SELECT x FROM T002_PripojeneFirmy").empty());
  EXPECT_TRUE(jetRows(Narrow(dir / L"none.mdb"), "SELECT * FROM T002_PripojeneFirmy").empty());

  // The guard reads the same table when Omega is chosen.
  Guard g(Narrow(dir / L"data\\work"));
  g.Approve(Narrow(program + L"\\Omega.exe"));
  const win32::Action& stat = *win32::FindAction("Stat");
  EXPECT_EQ(g.Check("Stat", stat, {std::string("D:\\F5\\x.dat")}).Message(), "");
  EXPECT_EQ(g.Check("Stat", stat, {std::string("D:\\F10500\\x.dat")}).Message(),
            "Stat: D:\\F10500\\x.dat is outside the program's folders");
}

TEST_F(DatabaseRoad, RefusedStatementsNeverReachTheProvider) {
  std::wstring program = dir / L"Pohoda";
  ::CreateDirectoryW(program.c_str(), nullptr);
  test::AdoDatabase db(dir, L"Pohoda\\Data.mdb",
                       "table\tFA\ncolumn\tCislo\t202\ncolumn\tSuma\t6\nrow\ts:2024001\tcy:1234500\n");
  Guard g(Narrow(dir / L"data\\work"));
  g.Approve(Narrow(program + L"\\Pohoda.exe"));
  win32::Guard callback = [&](const std::string& name, const win32::Action& row, const win32::Args& args) {
    return g.Check(name, row, args);
  };
  auto run = [&](const std::string& name, const std::string& args) {
    core::json::Value v;
    EXPECT_FALSE(core::json::Parse(args, v)) << args;
    std::vector<core::json::Value> list(v.begin(), v.end());
    return core::json::Marshal(win32::Dispatch(name, list, callback));
  };
  // A handle the guard was not told of is refused.
  EXPECT_EQ(run("DBQuery", R"([1,"SELECT * FROM FA",10])"),
            R"({"r":[{"Names":null,"Types":null,"Rows":null,"More":false},"policy: database: not one opened for the chosen program"]})");
  // Read-write is refused before any provider sees the connection.
  std::string writable = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + db.pathUTF8();
  EXPECT_EQ(run("DBOpen", core::json::Marshal(std::vector<core::json::Value>{core::json::Value(writable), core::json::Value(false)})),
            R"({"r":[0,"policy: database: only the program's data, read-only"]})");
  EXPECT_TRUE(db.Record().empty());

  // A batch opens and queries at once: the handle registered by the hook
  // after its "DBOpen" passes the guard for the "DBQuery" that follows.
  win32::SetBatchCallHook([&](const win32::Call& c, const win32::Reply& r) {
    if (c.Name != "DBOpen" || r.Results.size() < 2 || r.Results[1].text != "\"\"") return;
    std::int64_t h = 0;
    ASSERT_FALSE(core::json::Unmarshal(r.Results[0].text, h));
    g.Opened(h, true);
  });
  std::string conn = db.JetConnection();
  std::string batch = core::json::Marshal(conn);
  // No other test of this program opens a database: this is handle 1.
  std::string reply = run("Batch", "[[{\"n\":\"DBOpen\",\"a\":[" + batch + ",false]},{\"n\":\"DBTables\",\"a\":[1]}]]");
  win32::SetBatchCallHook(nullptr);
  core::json::Value answer;
  ASSERT_FALSE(core::json::Parse(reply, answer)) << reply;
  std::int64_t h = answer["r"][0][0]["r"][0].get<std::int64_t>();
  EXPECT_NE(reply.find(R"("Rows":[["","","FA","TABLE"]])"), std::string::npos) << reply;
  std::string hs = std::to_string(h);

  EXPECT_EQ(run("DBQuery", "[" + hs + R"(,"SELECT Cislo, Suma FROM FA",10])"),
            R"({"r":[{"Names":["Cislo","Suma"],"Types":[202,6],"Rows":[["2024001","123.45"]],"More":false},""]})");
  std::string refused = run("DBQuery", "[" + hs + R"(,"DELETE FROM FA",10])");
  EXPECT_NE(refused.find("\"policy: "), std::string::npos) << refused;
  std::string comment = run("DBQuery", "[" + hs + R"(,"SELECT Cislo FROM FA -- x",10])");
  EXPECT_NE(comment.find("\"policy: "), std::string::npos) << comment;
  EXPECT_EQ(db.Statements(), std::vector<std::string>{"SELECT Cislo, Suma FROM FA"});
  EXPECT_EQ(run("DBClose", "[" + hs + "]"), "{}");
}

}  // namespace
}  // namespace korvel::app
