// A tiny ODBC client for the devdb tests, taking the path the application
// takes: unixODBC, FreeTDS's driver, a DSN-less connection string, a
// statement with ? markers bound as Unicode text.
//
//   devdb_odbc_probe [--prepare] CONNSTR SQL [PARAM ...]
//
// With --prepare the statement goes through SQLPrepare and SQLExecute
// (twice, to show a prepared statement can run again) instead of
// SQLExecDirect.
// Prints each row as tab-separated text (NULL for a null), then "rows=N".
// On failure prints the diagnostic records and exits with status 1.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static void diag(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  SQLCHAR state[6], msg[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
    std::fprintf(stderr, "[%s] (%d) %s\n", state, static_cast<int>(native), msg);
}

int main(int argc, char** argv) {
  bool prepare = argc > 1 && std::strcmp(argv[1], "--prepare") == 0;
  if (prepare) ++argv, --argc;
  if (argc < 3) {
    std::fprintf(stderr, "usage: devdb_odbc_probe [--prepare] CONNSTR SQL [PARAM ...]\n");
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT outLen;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, out, sizeof out,
                                      &outLen, SQL_DRIVER_NOPROMPT))) {
    diag(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  std::vector<std::string> params(argv + 3, argv + argc);
  std::vector<SQLLEN> lens(params.size());
  for (size_t k = 0; k < params.size(); ++k) {
    lens[k] = params[k] == "NULL" ? SQL_NULL_DATA : SQL_NTS;
    if (!SQL_SUCCEEDED(SQLBindParameter(st, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR,
                                        4000, 0, params[k].data(), 0, &lens[k]))) {
      diag(SQL_HANDLE_STMT, st, "SQLBindParameter");
      return 1;
    }
  }
  if (prepare) {
    if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS))) {
      diag(SQL_HANDLE_STMT, st, "SQLPrepare");
      return 1;
    }
    if (!SQL_SUCCEEDED(SQLExecute(st))) {
      diag(SQL_HANDLE_STMT, st, "SQLExecute");
      return 1;
    }
    SQLCloseCursor(st);
    if (!SQL_SUCCEEDED(SQLExecute(st))) {
      diag(SQL_HANDLE_STMT, st, "SQLExecute (again)");
      return 1;
    }
  } else if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(argv[2]), SQL_NTS))) {
    diag(SQL_HANDLE_STMT, st, "SQLExecDirect");
    return 1;
  }
  SQLSMALLINT ncols = 0;
  SQLNumResultCols(st, &ncols);
  long rows = 0;
  while (ncols > 0) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      diag(SQL_HANDLE_STMT, st, "SQLFetch");
      return 1;
    }
    ++rows;
    for (SQLSMALLINT c = 1; c <= ncols; ++c) {
      char buf[8192];
      SQLLEN ind = 0;
      if (!SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind))) {
        diag(SQL_HANDLE_STMT, st, "SQLGetData");
        return 1;
      }
      std::printf("%s%s", c > 1 ? "\t" : "", ind == SQL_NULL_DATA ? "NULL" : buf);
    }
    std::printf("\n");
  }
  std::printf("rows=%ld\n", rows);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
