#include "app/guard/sql_check.h"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

struct Case {
  std::string sql;
  bool jet;
  std::string want;  // "" allows
};

void run(const Case& c) {
  core::Error e = checkSQL(c.sql, c.jet, {"M"});
  EXPECT_EQ(e.Message(), c.want) << (c.jet ? "jet: " : "sql server: ") << c.sql;
}

TEST(CheckSQL, StatementsQuotesAndComments) {
  const Case cases[] = {
      {"SELECT * FROM t", true, ""},
      {"select a from t;  \r\n", false, ""},
      {"SELECT 1; SELECT 2", false, "sql: only one statement"},
      {"SELECT ';' AS a, '--' AS b, 'it''s' AS c FROM t", false, ""},
      {"SELECT \"a;b\" FROM t", true, ""},
      {"SELECT 'open FROM t", false, "sql: an unclosed quote or bracket"},
      {"SELECT [open FROM t", false, "sql: an unclosed quote or bracket"},
      {"SELECT `a` FROM t", true, ""},
      {"SELECT a FROM t -- tail", false, "sql: no comments"},
      {"SELECT a /* x */ FROM t", false, "sql: no comments"},
      {"UPDATE t SET a=1", false, "sql: only SELECT"},
      {"", false, "sql: only SELECT"},
      {"((  select a from t)", false, ""},
      {"TRANSFORM Sum(a) SELECT b FROM t GROUP BY b PIVOT c", true, ""},
      {"SELECT a INTO x FROM t", false, "sql: into is not a read"},
      {"WITH c AS (SELECT a FROM t) DELETE FROM c", false, "sql: delete is not a read"},
      {"SELECT [delete], [a]]b] FROM t", false, ""},
      {"SELECT NEXT  VALUE FOR s", false, "sql: next  value is not a read"},
      {"SELECT * FROM t WITH (TABLOCKX)", false, "sql: tablockx is not a read"},
      {"SELECT * FROM t WITH (TABLOCK)", false, "sql: tablock is not a read"},
      {"SELECT xp_cmdshell FROM t", false, "sql: xp_cmdshell is not a read"},
      {"SELECT a FROM t EXECUTE x", false, "sql: execute is not a read"},
      {"SELECT updated FROM t", false, ""},  // a word boundary is needed
      {"SELECT \xE2\x84\xAA" "ILL FROM t", false, "sql: kill is not a read"},  // Kelvin sign lower-cases to k
  };
  for (const Case& c : cases) run(c);
}

// T-SQL runs statements one after the other without a ";": every statement
// that could follow a SELECT, and what reaches outside the database.
TEST(CheckSQL, StatementsWithoutSemicolon) {
  const Case cases[] = {
      {"SELECT 1 WHILE 1=1 SELECT 2", false, "sql: while is not a read"},
      {"SELECT 1 IF 1=1 SELECT 2", false, "sql: if is not a read"},
      {"SELECT 1 x: GOTO x", false, "sql: goto is not a read"},
      {"SELECT 1 PRINT 'a'", false, "sql: print is not a read"},
      {"SELECT 1 RAISERROR('a', 16, 1)", false, "sql: raiserror is not a read"},
      {"SELECT 1 THROW 50000, 'a', 1", false, "sql: throw is not a read"},
      {"SELECT 1 READTEXT t.c @p 0 0", false, "sql: readtext is not a read"},
      {"SELECT 1 WRITETEXT t.c @p 'x'", false, "sql: writetext is not a read"},
      {"SELECT 1 UPDATETEXT t.c @p 0 0 'x'", false, "sql: updatetext is not a read"},
      {"SELECT 1 CHECKPOINT", false, "sql: checkpoint is not a read"},
      {"SELECT 1 DISABLE TRIGGER x ON t", false, "sql: disable is not a read"},
      {"SELECT 1 ENABLE TRIGGER x ON t", false, "sql: enable is not a read"},
      {"SELECT 1 RECONFIGURE", false, "sql: reconfigure is not a read"},
      {"SELECT 1 REVERT", false, "sql: revert is not a read"},
      {"SELECT 1 SETUSER 'sa'", false, "sql: setuser is not a read"},
      {"SELECT * FROM t WITH (SERIALIZABLE)", false, "sql: serializable is not a read"},
      {"SELECT * FROM t WITH (REPEATABLEREAD)", false, "sql: repeatableread is not a read"},
      {"SELECT * FROM sys.fn_get_audit_file('c:\\a', default, default)", false,
       "sql: fn_get_audit_file is not a read"},
      {"SELECT * FROM sys.fn_xe_file_target_read_file('a', null, null, null)", false,
       "sql: fn_xe_file_target_read_file is not a read"},
      {"SELECT * FROM fn_trace_gettable('a', 1)", false, "sql: fn_trace_gettable is not a read"},
      {"SELECT * FROM fn_dump_dblog(null)", false, "sql: fn_dump_dblog is not a read"},
      {"SELECT * FROM fn_dblog(null, null)", false, "sql: fn_dblog is not a read"},
  };
  for (const Case& c : cases) run(c);
}

// The server's file and backup readers by the name SQL Server resolves:
// bracketed, double-quoted or bare, any case or width, with or without a
// schema; the same words as columns of literals, or in longer names, pass.
TEST(CheckSQL, FileReadersByResolvedName) {
  const Case cases[] = {
      {"SELECT * FROM sys.[fn_get_audit_file]('c:\\a', default, default)", false, "sql: fn_get_audit_file is not a read"},
      {"SELECT * FROM sys.\"fn_xe_file_target_read_file\"('a', null, null, null)", false,
       "sql: fn_xe_file_target_read_file is not a read"},
      {"SELECT * FROM [sys].[fn_dump_dblog](null)", false, "sql: fn_dump_dblog is not a read"},
      {"SELECT * FROM [SYS].[FN_DBLOG](null, null)", false, "sql: fn_dblog is not a read"},
      {"SELECT * FROM [fn_dblog ](null, null)", false, "sql: fn_dblog is not a read"},  // trailing blanks do not count
      {"SELECT * FROM \xEF\xBD\x86n_dblog(null, null)", false, "sql: fn_dblog is not a read"},  // a full-width f
      {"SELECT * FROM M.sys.fn_dblog(null, null)", false, "sql: fn_dblog is not a read"},
      {"SELECT * FROM sys.dm_os_enumerate_filesystem('c:\\', '*')", false,
       "sql: dm_os_enumerate_filesystem is not a read"},
      {"SELECT * FROM sys.[dm_os_file_exists]('c:\\a')", false, "sql: dm_os_file_exists is not a read"},
      {"SELECT * FROM \"sys\".\"DM_OS_ENUMERATE_FIXED_DRIVES\"", false, "sql: dm_os_enumerate_fixed_drives is not a read"},
      {"SELECT * FROM sys.dm_os_volume_stats(1, 1)", false, "sql: dm_os_volume_stats is not a read"},
      {"SELECT * FROM [fn_dblog_old]", false, ""},
      {"SELECT 'fn_dblog', [a] FROM t", false, ""},
      {"SELECT * FROM sys.[dm_os_wait_stats]", false, ""},
  };
  for (const Case& c : cases) run(c);
}

TEST(CheckSQL, JetOtherFilesAndFunctions) {
  const Case cases[] = {
      {"SELECT * FROM t IN 'c:\\other.mdb'", true, "sql: another database file"},
      {"SELECT * FROM t IN\"c:\\other.mdb\"", true, "sql: another database file"},
      {"SELECT * FROM [;DATABASE=c:\\other.mdb].t", true, "sql: another database file"},
      {"SELECT * FROM [a.b]", true, "sql: another database file"},
      {"SELECT * FROM [Faktury]", true, ""},
      {"SELECT a FROM t WHERE b IN ('x')", true, ""},
      {"SELECT Shell('cmd') FROM t", true, "sql: shell is not a read"},
      {"SELECT Environ('PATH') FROM t", true, "sql: environ is not a read"},
      {"SELECT Dir('c:\\*') FROM t", true, "sql: dir is not a read"},
      {"SELECT Kill('c:\\x') FROM t", true, "sql: kill is not a read"},
      {"SELECT CurDir() FROM t", true, "sql: curdir is not a read"},
      {"SELECT dir FROM t", false, ""},  // only Jet's expression service has these
  };
  for (const Case& c : cases) run(c);
}

TEST(CheckSQL, SQLServerOtherDatabases) {
  const Case cases[] = {
      {"SELECT * FROM M_2023.dbo.Faktury", false, ""},
      {"SELECT * FROM m.dbo.t", false, ""},
      {"SELECT * FROM master.dbo.sysdatabases", false, "sql: the database or server master is not the program's"},
      {"SELECT * FROM master..sysdatabases", false, "sql: the database or server master is not the program's"},
      {"SELECT * FROM [master] . [dbo].[t]", false, "sql: the database or server master is not the program's"},
      {"SELECT * FROM \"tempdb\".dbo.t", false, "sql: the database or server tempdb is not the program's"},
      {"SELECT * FROM M_.dbo.t", false, "sql: the database or server M_ is not the program's"},
      {"SELECT * FROM MX.dbo.t", false, "sql: the database or server MX is not the program's"},
      {"SELECT f.a, dbo.t.b FROM dbo.t f", false, ""},
      {"SELECT t.* FROM sys.objects.x", false, ""},
      {"SELECT * FROM information_schema.tables.x", false, ""},
      {"SELECT * FROM srv.M.dbo.t", false, "sql: the database or server srv is not the program's"},
      {"SELECT 'master.dbo.t', 1.5e3 FROM t", false, ""},
      {"SELECT * FROM \xE2\x84\xAA.dbo.t", false,  // a look-alike of a program's name
       "sql: the database or server \xE2\x84\xAA is not the program's"},
  };
  for (const Case& c : cases) run(c);
  EXPECT_EQ(otherDatabase("SELECT * FROM K_1.dbo.t", {"k"}), "");
  EXPECT_EQ(otherDatabase("SELECT * FROM \xE2\x84\xAA_1.dbo.t", {"k"}), "\xE2\x84\xAA_1");
}

// Time and stack stay bounded on long and hostile texts.
TEST(CheckSQL, LongInputs) {
  std::string longSelect = "SELECT " + std::string(2'000'000, '(') + " FROM t";
  EXPECT_EQ(checkSQL(longSelect, false, {"M"}).Message(), "");
  std::string dots = "SELECT a FROM t WHERE b = " + std::string(1'000'000, '.') + "x";
  EXPECT_EQ(checkSQL(dots, false, {"M"}).Message(), "");
  std::string names = "SELECT ";
  for (int i = 0; i < 200'000; ++i) names += "a.";
  names += "b FROM t";
  EXPECT_EQ(checkSQL(names, false, {"M"}).Message(), "sql: the database or server a is not the program's");
  EXPECT_EQ(checkSQL("SELECT " + std::string(1'000'000, '\''), false, {"M"}).Message(),
            "");  // an even run of apostrophes: doubled quotes inside one literal
}

TEST(SQLParts, BlanksLiteralsAndCollectsNames) {
  SQLParts p;
  ASSERT_FALSE(sqlParts("SELECT 'a''b', \"c\", [d]]e], `f` FROM t", p));
  EXPECT_EQ(p.blanked, "SELECT '', '', [], [] FROM t");
  EXPECT_EQ(p.names, (std::vector<std::string>{"d]e", "f"}));
}

}  // namespace
}  // namespace korvel::app
