// The database operations through the dispatcher, against the ADO stand-in:
// handles, tables of every kind of value, row limits, the providers' failure
// texts, rollback at close, and recordsets that go wrong while read.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/ado_standin.h"
#include "win32/dispatch/dispatch.h"

using namespace korvel;

namespace {

class Database : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    test::RegisterAdoStandin();
  }

  // Runs an operation with its arguments written as a JSON list; answers
  // the reply as the service reads it.
  static std::string call(const std::string& name, const std::string& args) {
    core::json::Value v;
    EXPECT_FALSE(core::json::Parse(args, v)) << args;
    std::vector<core::json::Value> list(v.begin(), v.end());
    return core::json::Marshal(win32::Dispatch(name, list, {}));
  }
  static std::string open(const test::AdoDatabase& db, bool rollback = false) {
    return call("DBOpen", core::json::Marshal(std::vector<core::json::Value>{core::json::Value(db.JetConnection()),
                                                                              core::json::Value(rollback)}));
  }
  static std::string query(int handle, const std::string& sql, long long max = -1) {
    return call("DBQuery", "[" + std::to_string(handle) + "," + core::json::Marshal(sql) + "," + std::to_string(max) + "]");
  }

  test::TempDir dir;
};

const char kZero[] = R"({"Names":null,"Types":null,"Rows":null,"More":false})";

const char kCompanies[] =
    "table\tFirmy\n"
    "column\tNazov\t202\n"
    "column\tIco\t3\n"
    "row\ts:Alfa s.r.o.\ti4:1\n"
    "row\ts:Beta a.s.\ti4:2\n";

int handleOf(const std::string& reply) {
  core::json::Value v;
  EXPECT_FALSE(core::json::Parse(reply, v)) << reply;
  EXPECT_EQ(v["r"][1].get<std::string>(), "") << reply;
  return v["r"][0].get<int>();
}

// Runs first in this program: the first handle of the process is 1.
TEST_F(Database, HandlesCountFromOneAndOnlyOnSuccess) {
  test::AdoDatabase db(dir, L"firmy.txt", kCompanies);
  test::AdoDatabase missing(dir, L"gone.txt", "");
  ::DeleteFileW(missing.path().c_str());
  std::string lost = core::json::Marshal("Could not find file '" + missing.pathUTF8() + "'.");
  EXPECT_EQ(open(missing), R"({"r":[0,)" + lost + "]}");
  EXPECT_EQ(open(db), R"({"r":[1,""]})");
  EXPECT_EQ(open(missing), R"({"r":[0,)" + lost + "]}");
  EXPECT_EQ(open(db), R"({"r":[2,""]})");
  // Each open sets the statement time limit.
  std::vector<std::string> record = db.Record();
  EXPECT_EQ(std::count(record.begin(), record.end(), "timeout 60"), 2) << testing::PrintToString(record);

  EXPECT_EQ(call("DBClose", "[1]"), "{}");
  EXPECT_EQ(call("DBClose", "[1]"), "{}") << "a handle closed twice";
  EXPECT_EQ(call("DBClose", "[77]"), "{}") << "a handle never opened";
  std::string notOpen = std::string(R"({"r":[)") + kZero + R"(,"database is not open"]})";
  EXPECT_EQ(query(1, "SELECT * FROM Firmy"), notOpen);
  EXPECT_EQ(query(77, "SELECT * FROM Firmy"), notOpen);
  EXPECT_EQ(call("DBTables", "[1]"), notOpen);
  EXPECT_EQ(query(2, "SELECT Nazov FROM Firmy"),
            R"({"r":[{"Names":["Nazov"],"Types":[202],"Rows":[["Alfa s.r.o."],["Beta a.s."]],"More":false},""]})");
  call("DBClose", "[2]");
  record = db.Record();
  EXPECT_EQ(std::count(record.begin(), record.end(), "close"), 2);
}

TEST_F(Database, EveryKindOfValueComesBackAsText) {
  test::AdoDatabase db(dir, L"hodnoty.txt",
                       "table\tHodnoty\n"
                       "column\tText\t202\ncolumn\tSuma\t6\ncolumn\tDatum\t7\ncolumn\tPresne\t131\n"
                       "column\tObrazok\t205\ncolumn\tPrazdne\t202\ncolumn\tPlatny\t11\ncolumn\tVelke\t20\n"
                       "column\tMale\t4\ncolumn\tDvojite\t5\n"
                       "row\ts:Příliš žluťoučký\\r\\n  kůň \tcy:123450\tdate:45292.4375\tdec:0:12345:2:1\t"
                       "bytes:12\tnull\tbool:1\ti8:-9223372036854775808\tr4:0.1\tr8:0.3333333333333333\n"
                       "row\ts:<a & b>\tcy:-5000\tdate:2\tdec:0:0:3:1\tbytes:0\tempty\tbool:0\ti8:42\tr4:1e21\tr8:1e21\n");
  int handle = handleOf(open(db));
  EXPECT_EQ(query(handle, "SELECT * FROM Hodnoty"),
            R"({"r":[{"Names":["Text","Suma","Datum","Presne","Obrazok","Prazdne","Platny","Velke","Male","Dvojite"],)"
            R"("Types":[202,6,7,131,205,202,11,20,4,5],"Rows":[)"
            R"(["Příliš žluťoučký kůň","12.345","01.01.2024 10:30","-123.45","\u003c12 bytes\u003e","","True","-9223372036854775808","0.1","0.333333333333333"],)"
            R"(["\u003ca \u0026 b\u003e","-0.5","01.01.1900","0","\u003c0 bytes\u003e","","False","42","1000000000000000000000","1000000000000000000000"]],)"
            R"("More":false},""]})");
  call("DBClose", core::json::Marshal(std::vector<int>{handle}));
  // The recordset was closed after it was read.
  std::vector<std::string> record = db.Record();
  EXPECT_NE(std::find(record.begin(), record.end(), "recordset close"), record.end());
}

TEST_F(Database, AtMostMaxRowsAndMoreTellsOfTheRest) {
  test::AdoDatabase db(dir, L"rady.txt",
                       "table\tJedenast\ncolumn\tN\t3\nrepeat\t11\ti4:%d\n"
                       "table\tDesat\ncolumn\tN\t3\nrepeat\t10\ti4:%d\n"
                       "table\tNic\ncolumn\tN\t3\n");
  int h = handleOf(open(db));
  auto rows = [](int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += (s.empty() ? "" : ",") + std::string("[\"") + std::to_string(i) + "\"]";
    return "[" + s + "]";
  };
  auto table = [](const std::string& rows, bool more) {
    return std::string(R"({"r":[{"Names":["N"],"Types":[3],"Rows":)") + rows + R"(,"More":)" + (more ? "true" : "false") +
           R"(},""]})";
  };
  EXPECT_EQ(query(h, "SELECT N FROM Jedenast", 10), table(rows(1, 10), true));
  EXPECT_EQ(query(h, "SELECT N FROM Desat", 10), table(rows(1, 10), false));
  EXPECT_EQ(query(h, "SELECT N FROM Desat", 0), table("null", true));
  EXPECT_EQ(query(h, "SELECT N FROM Nic", 0), table("null", false));
  EXPECT_EQ(query(h, "SELECT N FROM Nic", -1), table("null", false));
  EXPECT_EQ(query(h, "SELECT N FROM Desat", -1), table(rows(1, 10), false));
  // The largest count asks for all rows instead of one more than it (which
  // does not fit the call's argument).
  EXPECT_EQ(query(h, "SELECT N FROM Jedenast", 2147483647), table(rows(1, 11), false));
  EXPECT_EQ(query(h, "SELECT N FROM Jedenast", 9007199254740993LL), table(rows(1, 11), false));
  std::vector<std::string> asked;
  for (const std::string& line : db.Record())
    if (line.rfind("getrows ", 0) == 0) asked.push_back(line);
  EXPECT_EQ(asked, (std::vector<std::string>{"getrows 11", "getrows 11", "getrows 1", "getrows -1", "getrows -1",
                                             "getrows -1"}));
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
}

TEST_F(Database, TheProvidersFailureTexts) {
  test::AdoDatabase db(dir, L"chyby.txt",
                       std::string(kCompanies) +
                           "fail\tSELECT described\t0x80004005\tThe field is too small.  \t\n"
                           "fail\tSELECT listed\t0x80004005\t\tInvalid column name 'x'.\n"
                           "fail\tSELECT both\t0x80004005\tGeneric text.\tThe first error.\n"
                           "fail\tSELECT silent syntax\t0x80040E14\t\t\n"
                           "fail\tSELECT silent\t0x80004005\t\t\n"
                           "fail\tSELECT nil\t0x80040E14\t<nil>\t <nil> \n");
  int h = handleOf(open(db));
  auto failure = [](const std::string& text) {
    return std::string(R"({"r":[)") + kZero + "," + core::json::Marshal(text) + "]}";
  };
  EXPECT_EQ(query(h, "SELECT described"), failure("The field is too small."));
  EXPECT_EQ(query(h, "SELECT listed"), failure("Invalid column name 'x'."));
  EXPECT_EQ(query(h, "SELECT both"), failure("The first error."));
  EXPECT_EQ(query(h, "SELECT silent syntax"), failure("syntax error in the statement (the provider gave no text)"));
  EXPECT_EQ(query(h, "SELECT silent"), failure("COM error 0x80004005 (the provider gave no text)"));
  EXPECT_EQ(query(h, "SELECT nil"), failure("syntax error in the statement (the provider gave no text)"));
  EXPECT_EQ(query(h, "SELECT * FROM Nowhere"),
            failure("The Microsoft Jet database engine cannot find the input table or query 'Nowhere'."));
  // The connection still answers after its failures.
  EXPECT_EQ(query(h, "SELECT Ico FROM Firmy", 1), R"({"r":[{"Names":["Ico"],"Types":[3],"Rows":[["1"]],"More":true},""]})");
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
}

TEST_F(Database, CloseRollsBackWhatTheHandleChanged) {
  test::AdoDatabase db(dir, L"zmeny.txt", kCompanies);
  const std::string all = "SELECT Nazov FROM Firmy";
  const std::string both = R"({"r":[{"Names":["Nazov"],"Types":[202],"Rows":[["Alfa s.r.o."],["Beta a.s."]],"More":false},""]})";
  const std::string none = R"({"r":[{"Names":["Nazov"],"Types":[202],"Rows":null,"More":false},""]})";

  int h = handleOf(open(db, true));
  query(h, "DELETE FROM Firmy");
  EXPECT_EQ(query(h, all), none) << "the change is seen inside its transaction";
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
  std::vector<std::string> record = db.Record();
  auto rollback = std::find(record.begin(), record.end(), "rollback");
  ASSERT_NE(rollback, record.end());
  EXPECT_NE(std::find(record.begin(), record.end(), "begin"), rollback);
  EXPECT_EQ(*std::next(rollback), "close") << "rolled back before it is closed";

  h = handleOf(open(db));
  EXPECT_EQ(query(h, all), both) << "the rollback undid the change";
  // Without the transaction the same change stays.
  query(h, "DELETE FROM Firmy");
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
  h = handleOf(open(db));
  EXPECT_EQ(query(h, all), none);
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
}

TEST_F(Database, TablesListsTheDatabasesTables) {
  test::AdoDatabase db(dir, L"tabulky.txt", std::string(kCompanies) + "table\tÚčty\ncolumn\tCislo\t202\n");
  int h = handleOf(open(db));
  EXPECT_EQ(call("DBTables", core::json::Marshal(std::vector<int>{h})),
            R"({"r":[{"Names":["TABLE_CATALOG","TABLE_SCHEMA","TABLE_NAME","TABLE_TYPE"],"Types":[130,130,130,130],)"
            R"("Rows":[["","","Firmy","TABLE"],["","","Účty","TABLE"]],"More":false},""]})");
  std::vector<std::string> record = db.Record();
  EXPECT_NE(std::find(record.begin(), record.end(), "schema 20"), record.end());
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
}

TEST_F(Database, ARecordsetThatGoesWrongFailsTheCallAndIsClosed) {
  test::AdoDatabase db(dir, L"zle.txt",
                       std::string(kCompanies) + "table\tCislo\ncolumn\tN\t3\nrow\ti4:1\n"
                                                 "table\tBajty\ncolumn\tN\t3\nrow\ti4:1\n"
                                                 "quirk\tCislo\tgetrows-int\nquirk\tBajty\tgetrows-bytes\n");
  int h = handleOf(open(db));
  EXPECT_EQ(query(h, "SELECT * FROM Cislo"), R"x({"s":"error","m":"ADO GetRows: no array (VT 3)"})x");
  EXPECT_EQ(query(h, "SELECT * FROM Bajty"), R"x({"s":"error","m":"ADO GetRows: no array (VT 8209)"})x");
  std::vector<std::string> record = db.Record();
  EXPECT_EQ(std::count(record.begin(), record.end(), "recordset close"), 2);
  call("DBClose", core::json::Marshal(std::vector<int>{h}));
}

}  // namespace
