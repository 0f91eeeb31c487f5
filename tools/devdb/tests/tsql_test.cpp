#include "tools/devdb/tsql.h"

#include <gtest/gtest.h>

namespace devdb {

static std::string globals(const std::string& name) { return name == "SPID" ? "51" : ""; }

TEST(Rewrite, Table) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"SELECT PR_CODE FROM TAVINDB.dbo.BRANCH WHERE PR_CODE = @p1", "SELECT PR_CODE FROM BRANCH WHERE PR_CODE = @p1"},
      {"select * from dbo.T", "select * from T"},
      {"SELECT * FROM [TAVINDB].[dbo].[PROV]", "SELECT * FROM [PROV]"},
      {"SELECT * FROM TAVINDB..PROV", "SELECT * FROM PROV"},
      {"SELECT * FROM srv.TAVINDB.dbo.PROV", "SELECT * FROM PROV"},
      {"SELECT b.BR_NAME FROM BRANCH b", "SELECT b.BR_NAME FROM BRANCH b"},
      {"SELECT dbo.T.a FROM dbo.T", "SELECT T.a FROM T"},
      {"SELECT N'ก''x' AS s, n'y'", "SELECT 'ก''x' AS s, 'y'"},
      {"SELECT 'TAVINDB.dbo.T', N'dbo.X' FROM X -- dbo.Y", "SELECT 'TAVINDB.dbo.T', 'dbo.X' FROM X -- dbo.Y"},
      {"SELECT TOP 5 a FROM T ORDER BY a", "SELECT  a FROM T ORDER BY a LIMIT 5"},
      {"SELECT DISTINCT TOP (3) a FROM T", "SELECT DISTINCT  a FROM T LIMIT 3"},
      {"SELECT a FROM T WITH (NOLOCK) WHERE b = 1", "SELECT a FROM T  WHERE b = 1"},
      {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", "WITH x AS (SELECT 1 AS a) SELECT a FROM x"},
      {"SELECT @@SPID, @@UNKNOWN", "SELECT 51, NULL"},
      {"SELECT \"PR_CODE\" FROM \"dbo\".\"PROV\"", "SELECT \"PR_CODE\" FROM \"PROV\""},
      {"CREATE TABLE X (a NVARCHAR( MAX ), b INT)", "CREATE TABLE X (a NVARCHAR( -1 ), b INT)"},
      {"SELECT MAX(a), (max) FROM X", "SELECT MAX(a), (max) FROM X"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriteStatement(c.in, globals).sql, c.out) << c.in;
}

TEST(Rewrite, RemembersTheNameAsWritten) {
  auto r = rewriteStatement("SELECT * FROM TAVINDB.dbo.Nope JOIN dbo.Other o ON 1=1", globals);
  EXPECT_EQ(r.names.at("nope"), "TAVINDB.dbo.Nope");
  EXPECT_EQ(r.names.at("other"), "dbo.Other");
}

TEST(SplitBatch, Table) {
  struct Case { const char* in; std::vector<std::string> out; };
  const Case cases[] = {
      {"SELECT 1; SELECT ';'", {"SELECT 1", " SELECT ';'"}},
      {"SELECT 1\nGO\nSELECT 2\n", {"SELECT 1\n", "\nSELECT 2\n"}},
      {"-- a; comment\nSELECT 1;;  ;", {"-- a; comment\nSELECT 1"}},
      {"SELECT [a;b] FROM /* ; */ T", {"SELECT [a;b] FROM /* ; */ T"}},
      {"SELECT 'unterminated;", {"SELECT 'unterminated;"}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitBatch(c.in), c.out) << c.in;
}

TEST(LeadingWords, SkipsCommentsAndUpperCases) {
  EXPECT_EQ(leadingWords("/* x */ exec  devdb_control 'reset'", 2), (std::vector<std::string>{"EXEC", "DEVDB_CONTROL"}));
  EXPECT_TRUE(leadingWords(" -- only a comment", 1).empty());
}

}  // namespace devdb
