// The real korvel.exe answers the database operations through its executor
// and guard, against the ADO stand-in registered in the test prefix: a
// batch opens and queries at once, a statement the guard refuses never
// reaches the provider, and a closed handle answers that it is not open.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf.h"
#include "started_program.h"
#include "support/ado_standin.h"
#include "support/korvel_service.h"

using namespace korvel;
using namespace std::chrono_literals;

TEST(KorvelDatabase, OpensQueriesAndRefusesThroughTheWholeRoad) {
  test::RegisterAdoStandin();
  test::TempDir appData, record, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::AdoDatabase db(programs, L"Data.mdb",
                       "table\tFA\ncolumn\tCislo\t202\ncolumn\tSuma\t6\ncolumn\tDatum\t7\n"
                       "row\ts:2024001\tcy:1234500\tdate:45292.5\nrow\ts:Faktúra č. 2\tnull\tdate:45293\n");
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->proofVerified) << conn->proofProblem;

  // The first handle of the process is 1, so a batch can query it at once.
  std::string open = core::json::Marshal(db.JetConnection());
  ASSERT_TRUE(conn->SendCall(1, R"({"n":"Batch","a":[[{"n":"DBOpen","a":[)" + open +
                                    R"(,false]},{"n":"DBQuery","a":[1,"SELECT Cislo, Suma, Datum FROM FA",1]}]]})"));
  std::string reply;
  ASSERT_TRUE(conn->WaitReply(1, reply));
  EXPECT_EQ(reply, R"({"r":[[{"r":[1,""]},{"r":[{"Names":["Cislo","Suma","Datum"],"Types":[202,6,7],)"
                   R"("Rows":[["2024001","123.45","01.01.2024 12:00"]],"More":true},""]}]]})");

  ASSERT_TRUE(conn->SendCall(2, R"({"n":"DBQuery","a":[1,"SELECT Cislo, Suma FROM FA",-1]})"));
  ASSERT_TRUE(conn->WaitReply(2, reply));
  EXPECT_EQ(reply, R"({"r":[{"Names":["Cislo","Suma"],"Types":[202,6],"Rows":[["2024001","123.45"],["Faktúra č. 2",""]],)"
                   R"("More":false},""]})");

  ASSERT_TRUE(conn->SendCall(3, R"({"n":"DBQuery","a":[1,"DELETE FROM FA",-1]})"));
  ASSERT_TRUE(conn->WaitReply(3, reply));
  EXPECT_NE(reply.find(R"("policy: sql: )"), std::string::npos) << reply;
  EXPECT_EQ(db.Statements(), (std::vector<std::string>{"SELECT Cislo, Suma, Datum FROM FA", "SELECT Cislo, Suma FROM FA"}));

  ASSERT_TRUE(conn->SendCall(4, R"({"n":"DBClose","a":[1]})"));
  ASSERT_TRUE(conn->WaitReply(4, reply));
  EXPECT_EQ(reply, "{}");
  ASSERT_TRUE(conn->SendCall(5, R"({"n":"DBTables","a":[1]})"));
  ASSERT_TRUE(conn->WaitReply(5, reply));
  EXPECT_EQ(reply, R"({"r":[{"Names":null,"Types":null,"Rows":null,"More":false},"database is not open"]})");

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
