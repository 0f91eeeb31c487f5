// The pool's connections over ODBC: unixODBC with FreeTDS on Linux,
// Microsoft's SQL Server driver on Windows, the same calls on both.
//
// Every ODBC call goes through call(), which turns a failure into the
// driver's diagnostic records (SQLSTATE, native code, message); handles are
// owned by Handle and freed on every path.
//
// Concurrency: each connection is used by one caller at a time (the pool
// hands it out), and different connections run at once. unixODBC serializes
// calls into a driver only when the driver's entry in odbcinst.ini (or its
// [ODBC] section) sets "Threading" above 0; the default is 0, no locking,
// which FreeTDS (thread-safe per connection) is fine with. Leave it so.
#ifdef _WIN32
#include <windows.h>  // before the ODBC headers, which need its types
#endif

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/sql/conn_string.h"
#include "lib/sql/driver.h"
#include "lib/sql/errors.h"
#include "lib/sql/tcp_probe.h"
#include "lib/sql/text.h"

// SQL Server's own type codes, as its drivers report them.
#ifndef SQL_SS_VARIANT
#define SQL_SS_VARIANT (-150)
#endif
#ifndef SQL_SS_XML
#define SQL_SS_XML (-152)
#endif
#ifndef SQL_SS_TIME2
#define SQL_SS_TIME2 (-154)
#endif
#ifndef SQL_SS_TIMESTAMPOFFSET
#define SQL_SS_TIMESTAMPOFFSET (-155)
#endif

namespace sql {
namespace odbc {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16 units");

SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  if (!handle) return out;
  for (SQLSMALLINT i = 1; i <= 20; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    length = std::clamp<SQLSMALLINT>(length, 0, static_cast<SQLSMALLINT>(std::size(message) - 1));
    DiagRecord record;
    record.sqlstate = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    record.native = native;
    record.message = utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(message), static_cast<size_t>(length)));
    out.push_back(std::move(record));
  }
  return out;
}

// The outcome of one ODBC call: its return code and, when it failed, the
// diagnostic records of the handle it was made on.
struct Outcome {
  SQLRETURN rc = SQL_SUCCESS;
  std::vector<DiagRecord> records;
  bool ok() const { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
  bool noData() const { return rc == SQL_NO_DATA; }
};

// The one checked wrapper every ODBC call goes through.
template <class F>
Outcome call(SQLSMALLINT handleType, SQLHANDLE handle, F&& f) {
  Outcome out;
  out.rc = f();
  if (out.rc == SQL_ERROR) {
    out.records = diagnostics(handleType, handle);
  } else if (out.rc == SQL_INVALID_HANDLE) {
    out.records.push_back({"HY000", 0, "invalid ODBC handle"});
  } else if (!out.ok() && !out.noData()) {
    out.records.push_back({"HY000", 0, "unexpected ODBC return code " + std::to_string(out.rc)});
  }
  return out;
}

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
  Handle(Handle&& o) noexcept : type_(o.type_), h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      type_ = o.type_;
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  SQLHANDLE get() const { return h_; }
  SQLSMALLINT type() const { return type_; }
  void reset() {
    if (h_) SQLFreeHandle(type_, h_);
    h_ = nullptr;
  }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = nullptr;
};

// One environment for the process, made on first use and never freed
// (connections may be closed during exit).
SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV e = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV{};
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_OV_ODBC3)), 0);
    // The pool is ours; the driver manager's own pooling stays off.
    SQLSetEnvAttr(e, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_CP_OFF)), 0);
    return e;
  }();
  return env;
}

struct Column {
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  bool operator==(const Column&) const = default;
};

// How a column's values are read: the C type the driver converts them to,
// and for a column that can be bound, the room one value needs (0: read
// with SQLGetData in parts instead).
struct Reading {
  SQLSMALLINT ctype = 0;
  size_t room = 0;
};

// Values up to this size (SQL Server's longest non-(max) column, 8000
// bytes) are bound; longer and (max) ones are read in parts.
constexpr SQLULEN kMaxBound = 8000;

Reading readingFor(const Column& c, bool utf8Text) {
  const bool sized = c.size > 0 && c.size <= kMaxBound;
  switch (c.type) {
    case SQL_BIT: return {SQL_C_BIT, sizeof(unsigned char)};
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return {SQL_C_SBIGINT, sizeof(SQLBIGINT)};
    case SQL_REAL: return {SQL_C_FLOAT, sizeof(SQLREAL)};
    case SQL_FLOAT:
    case SQL_DOUBLE: return {SQL_C_DOUBLE, sizeof(SQLDOUBLE)};
    case SQL_TYPE_DATE: return {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)};
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: return {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)};
    // Read as the driver's characters and brought to their text form:
    // decimals to their scale, times to time stamps. 64 bytes hold a sign,
    // 38 digits and a point, or any time stamp with its offset.
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_TYPE_TIME:
    case SQL_SS_TIME2:
    case SQL_SS_TIMESTAMPOFFSET: return {SQL_C_CHAR, 64};
    case SQL_BINARY:
    case SQL_VARBINARY: return {SQL_C_BINARY, sized ? static_cast<size_t>(c.size) : 0};
    case SQL_LONGVARBINARY: return {SQL_C_BINARY, 0};
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      if (sized) {
        // A character of the column's code page, or a UTF-16 unit, takes
        // at most three bytes of UTF-8 (a pair of units, four).
        const auto n = static_cast<size_t>(c.size);
        if (utf8Text) return {SQL_C_CHAR, n * 3 + 1};
        return {SQL_C_WCHAR, (n + 1) * sizeof(SQLWCHAR)};
      }
      return {SQL_C_WCHAR, 0};
    default:
      // Text of every other kind, fetched as UTF-16: the driver converts
      // varchar from its collation's code page (874 for Thai) and nvarchar
      // as is.
      return {SQL_C_WCHAR, 0};
  }
}

// A statement kept on its connection between calls: allocated once and,
// with arguments, prepared once, its parameters bound to buffers of its
// own that each call refills, its columns bound to a row buffer of its own.
// It belongs to the connection and is freed with it; a statement a call
// failed on is dropped at once, so nothing of a failed exchange is used
// again.
struct Statement {
  std::string text;
  size_t argCount = 0;
  Handle stmt;
  // With arguments, sp_executesql's parameters in order: the statement
  // text, the declaration of @p1, @p2, ..., then the arguments, as UTF-16.
  std::vector<std::u16string> values;
  std::vector<SQLLEN> lengths;
  // Where and how each parameter is bound: its buffer, and whether as
  // nvarchar(max). A parameter is bound again only when one changes.
  std::vector<const void*> boundAt;
  std::vector<bool> boundLong;
  std::vector<bool> longArgs;  // the declaration's nvarchar(max) arguments
  // The result set's columns as the last execution described them, and
  // their names once asked for (only error texts and columns() need them).
  std::vector<Column> columns;
  std::vector<std::string> names;
  // The columns the bindings below were made for, how each is read, and
  // how many lead columns are bound (SQLGetData reads the rest, which ODBC
  // allows only after the last bound one).
  std::vector<Column> boundFor;
  std::vector<Reading> readings;
  std::vector<size_t> offsets;
  size_t boundCount = 0;
  std::vector<char> row;  // the bound columns' values
  std::vector<SQLLEN> indicators;
  // Per column: the bytes read in parts, the text made from a value, and
  // the row's texts as handed out.
  std::vector<std::string> parts;
  std::vector<std::string> texts;
  std::vector<std::string_view> view;
  bool failed = false;  // a call on it failed: drop it when its cursor goes
};

class Conn;

class Cursor final : public driver::Cursor {
 public:
  Cursor(Conn* conn, Statement* statement) : conn_(conn), s_(statement) {}
  ~Cursor() override;

  const std::vector<std::string>& columns() const override;
  base::Result<bool> next() override;
  base::Result<std::span<const std::string_view>> view() override;

 private:
  // One column's name, from the driver unless columns() has read them all
  // (a row with a NULL needs only that column's name).
  std::string name(size_t index) const;
  base::Error failure(const Outcome& o);
  // Reads a column that is not bound, with SQLGetData: a fixed-size value
  // at once, a variable one in parts; `terminator` is the size of the
  // terminating zero the driver writes (none for binary). False for NULL.
  base::Result<bool> unbound(SQLUSMALLINT col, const Reading& reading, std::string& out);
  // The text of one value the driver delivered as `reading.ctype`.
  base::Result<std::string_view> text(size_t index, const Reading& reading, const char* data, size_t size);

  Conn* conn_;
  Statement* s_;
};

class Conn final : public driver::Conn {
 public:
  Conn(Handle dbc, std::string address, bool utf8Text)
      : dbc_(std::move(dbc)), address_(std::move(address)), utf8Text_(utf8Text) {}
  ~Conn() override {
    statements_.clear();  // statement handles go before their connection
    SQLHDBC h = dbc_.get();
    call(SQL_HANDLE_DBC, h, [&] { return SQLDisconnect(h); });
  }

  driver::Execution execute(std::string_view statement, const std::vector<std::string>& args) override;

  bool usable() override { return !dead_ && !driverSaysDead(); }

  // Notes a failure seen on one of this connection's statements: the
  // connection is dead when the records say so or the driver has marked it.
  void noteFailure(const std::vector<DiagRecord>& records) {
    if (isConnectionFailure(records) || driverSaysDead()) dead_ = true;
  }
  bool dead() const { return dead_; }
  const std::string& address() const { return address_; }

  // Frees a kept statement (after a call on it failed).
  void drop(Statement* s) {
    std::erase_if(statements_, [s](const std::unique_ptr<Statement>& k) { return k.get() == s; });
  }

 private:
  // Statements kept at most; a new one beyond that replaces the oldest. The
  // system sends a handful of fixed statements.
  static constexpr size_t kMaxKept = 8;

  driver::Execution fail(const Outcome& o, bool beforeReply);
  driver::Execution failOn(Statement* s, const Outcome& o, bool beforeReply) {
    auto run = fail(o, beforeReply);
    drop(s);
    return run;
  }
  // The kept statement for this text and number of arguments, allocated
  // and prepared when there is none; nullptr with `o` holding the failure.
  Statement* statementFor(std::string_view text, size_t argCount, Outcome& o);
  // Fills the parameter buffers with the arguments, binding again only the
  // ones whose buffer or kind changed; then runs the prepared statement.
  Outcome runPrepared(Statement& s, const std::vector<std::string>& args);
  // Binds the lead columns that can be bound to the statement's row buffer.
  Outcome bindColumns(Statement& s);
  bool driverSaysDead() {
    SQLHDBC h = dbc_.get();
    SQLUINTEGER value = SQL_CD_FALSE;
    Outcome o = call(SQL_HANDLE_DBC, h, [&] {
      return SQLGetConnectAttr(h, SQL_ATTR_CONNECTION_DEAD, &value, 0, nullptr);
    });
    return o.ok() && value == SQL_CD_TRUE;
  }

  Handle dbc_;
  std::string address_;
  bool utf8Text_;  // the driver gives SQL_C_CHAR as UTF-8
  bool dead_ = false;
  std::vector<std::unique_ptr<Statement>> statements_;
};

driver::Execution Conn::fail(const Outcome& o, bool beforeReply) {
  noteFailure(o.records);
  driver::Execution run;
  run.error = statementError(o.records, address_);
  // The driver cannot tell a failure in sending from one while waiting for
  // the first reply; both count as "before any reply" (every statement of
  // this system only reads, so a second try cannot do harm).
  run.badConnection = beforeReply && dead_;
  return run;
}

// Past 4000 UTF-16 units an argument is declared nvarchar(max).
constexpr size_t kMaxShortArg = 4000;

Statement* Conn::statementFor(std::string_view text, size_t argCount, Outcome& o) {
  for (auto& k : statements_) {
    if (k->argCount == argCount && k->text == text) return k.get();
  }
  SQLHDBC dbc = dbc_.get();
  SQLHSTMT raw = nullptr;
  o = call(SQL_HANDLE_DBC, dbc, [&] { return SQLAllocHandle(SQL_HANDLE_STMT, dbc, &raw); });
  if (!o.ok()) return nullptr;
  auto s = std::make_unique<Statement>();
  s->text = std::string(text);
  s->argCount = argCount;
  s->stmt = Handle(SQL_HANDLE_STMT, raw);
  s->values.emplace_back(utf8ToUtf16(text));
  if (argCount > 0) {
    // sp_executesql(@stmt, @params, @p1, ...): the statement, the
    // declaration of @p1... and the arguments all travel as bound Unicode
    // parameters, never spliced into the text.
    const size_t count = argCount + 2;
    s->values.resize(count);
    for (size_t i = 2; i < count; ++i) s->values[i].reserve(64);
    s->lengths.assign(count, 0);
    s->boundAt.assign(count, nullptr);
    s->boundLong.assign(count, false);
    std::u16string callText = u"{call sp_executesql(";
    for (size_t i = 0; i < count; ++i) callText += i ? u",?" : u"?";
    callText += u")}";
    o = call(SQL_HANDLE_STMT, raw, [&] {
      return SQLPrepareW(raw, wide(callText), static_cast<SQLINTEGER>(callText.size()));
    });
    if (!o.ok()) return nullptr;
  }
  if (statements_.size() >= kMaxKept) statements_.erase(statements_.begin());
  statements_.push_back(std::move(s));
  return statements_.back().get();
}

Outcome Conn::runPrepared(Statement& s, const std::vector<std::string>& args) {
  SQLHSTMT raw = s.stmt.get();
  std::vector<bool> longArgs(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    utf8ToUtf16(args[i], s.values[i + 2]);
    longArgs[i] = s.values[i + 2].size() > kMaxShortArg;
  }
  if (s.values[1].empty() || longArgs != s.longArgs) {
    std::string declaration;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) declaration += ',';
      declaration += "@p" + std::to_string(i + 1) + (longArgs[i] ? " nvarchar(max)" : " nvarchar(4000)");
    }
    s.values[1] = utf8ToUtf16(declaration);
    s.boundAt[1] = nullptr;  // its length changed: bind it again
    s.longArgs = std::move(longArgs);
  }
  for (size_t i = 0; i < s.values.size(); ++i) {
    std::u16string& v = s.values[i];
    s.lengths[i] = static_cast<SQLLEN>(v.size() * sizeof(char16_t));
    // The statement and the declaration are bound at their own length; a
    // short argument as nvarchar(4000), what the declaration says, so that
    // it need not be bound again for every length.
    const bool isArg = i >= 2;
    const bool lng = isArg && s.longArgs[i - 2];
    if (s.boundAt[i] == v.data() && s.boundLong[i] == lng && !lng) continue;
    const SQLULEN size = isArg && !lng ? kMaxShortArg : std::max<SQLULEN>(1, v.size());
    Outcome bind = call(SQL_HANDLE_STMT, raw, [&] {
      return SQLBindParameter(raw, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                              lng ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0, wide(v),
                              s.lengths[i], &s.lengths[i]);
    });
    if (!bind.ok()) return bind;
    s.boundAt[i] = v.data();
    s.boundLong[i] = lng;
  }
  return call(SQL_HANDLE_STMT, raw, [&] { return SQLExecute(raw); });
}

driver::Execution Conn::execute(std::string_view statement, const std::vector<std::string>& args) {
  Outcome made;
  Statement* s = statementFor(statement, args.size(), made);
  if (!s) return fail(made, true);
  SQLHSTMT raw = s->stmt.get();

  Outcome run;
  if (args.empty()) {
    std::u16string& text = s->values[0];
    run = call(SQL_HANDLE_STMT, raw, [&] {
      return SQLExecDirectW(raw, wide(text), static_cast<SQLINTEGER>(text.size()));
    });
  } else {
    run = runPrepared(*s, args);
  }
  if (!run.ok() && !run.noData()) return failOn(s, run, true);

  // Skip the row counts of statements that return no rows, up to the first
  // result set. A batch without any gives a cursor with no rows.
  SQLSMALLINT count = 0;
  for (;;) {
    Outcome cols = call(SQL_HANDLE_STMT, raw, [&] { return SQLNumResultCols(raw, &count); });
    if (!cols.ok()) return failOn(s, cols, false);
    if (count > 0) break;
    Outcome more = call(SQL_HANDLE_STMT, raw, [&] { return SQLMoreResults(raw); });
    if (more.noData()) break;
    if (!more.ok()) return failOn(s, more, false);
  }

  // The columns' types, described anew for every execution (a table may
  // have changed in between); their names only when asked for. Without a
  // name to return, the narrow call asks the same of the driver, and the
  // driver manager's wide one allocates on the way.
  s->columns.resize(static_cast<size_t>(count));
  s->names.clear();
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    Column& c = s->columns[static_cast<size_t>(i - 1)];
    SQLSMALLINT nullable = 0;
    Outcome d = call(SQL_HANDLE_STMT, raw, [&] {
      return SQLDescribeCol(raw, static_cast<SQLUSMALLINT>(i), nullptr, 0, nullptr, &c.type, &c.size,
                             &c.digits, &nullable);
    });
    if (!d.ok()) return failOn(s, d, false);
  }
  if (s->columns != s->boundFor) {
    Outcome bound = bindColumns(*s);
    if (!bound.ok()) return failOn(s, bound, false);
  }
  driver::Execution ok;
  ok.cursor = std::make_unique<Cursor>(this, s);
  return ok;
}

Outcome Conn::bindColumns(Statement& s) {
  SQLHSTMT raw = s.stmt.get();
  s.boundFor.clear();
  Outcome o = call(SQL_HANDLE_STMT, raw, [&] { return SQLFreeStmt(raw, SQL_UNBIND); });
  if (!o.ok()) return o;
  const size_t count = s.columns.size();
  s.readings.resize(count);
  s.offsets.assign(count, 0);
  s.indicators.assign(count, 0);
  s.parts.resize(count);
  s.texts.resize(count);
  s.view.resize(count);
  // The lead columns that can be bound, each at a 16-byte boundary of the row.
  s.boundCount = 0;
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    s.readings[i] = readingFor(s.columns[i], utf8Text_);
    if (s.boundCount == i && s.readings[i].room > 0) {
      s.offsets[i] = size;
      size += (s.readings[i].room + 15) / 16 * 16;
      ++s.boundCount;
    }
  }
  s.row.assign(size, 0);
  for (size_t i = 0; i < s.boundCount; ++i) {
    o = call(SQL_HANDLE_STMT, raw, [&] {
      return SQLBindCol(raw, static_cast<SQLUSMALLINT>(i + 1), s.readings[i].ctype, s.row.data() + s.offsets[i],
                        static_cast<SQLLEN>(s.readings[i].room), &s.indicators[i]);
    });
    if (!o.ok()) return o;
  }
  s.boundFor = s.columns;
  return o;
}

Cursor::~Cursor() {
  SQLHSTMT h = s_->stmt.get();
  // Closing discards what is left of the reply (FreeTDS cancels and drains
  // it); the statement stays for the connection's next call.
  Outcome o = call(SQL_HANDLE_STMT, h, [&] { return SQLFreeStmt(h, SQL_CLOSE); });
  if (!o.ok()) conn_->noteFailure(o.records);
  if (!o.ok() || s_->failed) conn_->drop(s_);
}

std::string Cursor::name(size_t index) const {
  if (s_->names.size() == s_->columns.size()) return s_->names[index];
  SQLHSTMT h = s_->stmt.get();
  SQLWCHAR name[256] = {};
  SQLSMALLINT nameLength = 0;
  Outcome d = call(SQL_HANDLE_STMT, h, [&] {
    return SQLDescribeColW(h, static_cast<SQLUSMALLINT>(index + 1), name, static_cast<SQLSMALLINT>(std::size(name)),
                           &nameLength, nullptr, nullptr, nullptr, nullptr);
  });
  if (!d.ok()) nameLength = 0;
  nameLength = std::clamp<SQLSMALLINT>(nameLength, 0, static_cast<SQLSMALLINT>(std::size(name) - 1));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(nameLength)));
}

const std::vector<std::string>& Cursor::columns() const {
  if (s_->names.size() != s_->columns.size()) {
    s_->names.clear();
    for (size_t i = 0; i < s_->columns.size(); ++i) s_->names.push_back(name(i));
  }
  return s_->names;
}

base::Error Cursor::failure(const Outcome& o) {
  conn_->noteFailure(o.records);
  s_->failed = true;
  return statementError(o.records, conn_->address());
}

base::Result<bool> Cursor::next() {
  SQLHSTMT h = s_->stmt.get();
  if (s_->columns.empty()) return false;
  Outcome o = call(SQL_HANDLE_STMT, h, [&] { return SQLFetch(h); });
  if (o.noData()) {
    // Every row is read: the rest of the reply (sp_executesql's return
    // status, the end of the batch) is read too, so that closing need not
    // cancel the statement, which costs a round trip to the server. A
    // further result set is left to the close to discard.
    Outcome more = call(SQL_HANDLE_STMT, h, [&] { return SQLMoreResults(h); });
    if (!more.ok() && !more.noData()) {
      conn_->noteFailure(more.records);
      s_->failed = true;
    }
    return false;
  }
  if (!o.ok()) return failure(o);
  return true;
}

base::Result<bool> Cursor::unbound(SQLUSMALLINT col, const Reading& reading, std::string& out) {
  SQLHSTMT h = s_->stmt.get();
  out.clear();
  const size_t terminator = reading.ctype == SQL_C_WCHAR ? sizeof(SQLWCHAR) : reading.ctype == SQL_C_CHAR ? 1 : 0;
  const bool fixed = reading.ctype != SQL_C_CHAR && reading.ctype != SQL_C_WCHAR && reading.ctype != SQL_C_BINARY;
  alignas(16) char buf[8192];
  const size_t room = sizeof buf - terminator;
  for (;;) {
    SQLLEN indicator = 0;
    Outcome o = call(SQL_HANDLE_STMT, h, [&] {
      return SQLGetData(h, col, reading.ctype, buf, fixed ? static_cast<SQLLEN>(reading.room) : sizeof buf, &indicator);
    });
    if (o.noData()) return true;  // no part left
    if (!o.ok()) return failure(o);
    if (indicator == SQL_NULL_DATA) return false;
    if (fixed) {
      out.assign(buf, reading.room);
      return true;
    }
    if (o.rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room)) {
      out.append(buf, room);  // truncated: the rest comes with the next call
      continue;
    }
    out.append(buf, std::min(static_cast<size_t>(std::max<SQLLEN>(indicator, 0)), room));
    return true;
  }
}

template <class T>
T as(const char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

base::Result<std::string_view> Cursor::text(size_t index, const Reading& reading, const char* data, size_t size) {
  const Column& c = s_->columns[index];
  std::string& out = s_->texts[index];
  switch (reading.ctype) {
    case SQL_C_BIT: return std::string_view(*data ? "true" : "false");
    case SQL_C_SBIGINT: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(as<SQLBIGINT>(data))).ptr;
      out.assign(buf, end);
      return std::string_view(out);
    }
    case SQL_C_FLOAT: out = formatFloat32(as<SQLREAL>(data)); return std::string_view(out);
    case SQL_C_DOUBLE: out = formatFloat64(as<SQLDOUBLE>(data)); return std::string_view(out);
    case SQL_C_TYPE_DATE: {
      const auto v = as<SQL_DATE_STRUCT>(data);
      out = formatTimestamp(v.year, v.month, v.day, 0, 0, 0, 0);
      return std::string_view(out);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto v = as<SQL_TIMESTAMP_STRUCT>(data);
      out = formatTimestamp(v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction);
      return std::string_view(out);
    }
    case SQL_C_BINARY: return std::string_view(data, size);
    case SQL_C_WCHAR:
      out = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data), size / sizeof(char16_t)));
      return std::string_view(out);
    default: break;
  }
  const std::string_view chars(data, size);
  base::Result<std::string> formatted = std::string();
  switch (c.type) {
    case SQL_DECIMAL:
    case SQL_NUMERIC: formatted = formatDecimal(chars, c.digits); break;
    case SQL_TYPE_TIME:
    case SQL_SS_TIME2: formatted = formatTimeOfDay(chars); break;
    case SQL_SS_TIMESTAMPOFFSET: formatted = formatOffsetTimestamp(chars); break;
    default: return chars;  // text, already UTF-8
  }
  if (!formatted) return formatted.error();
  out = std::move(*formatted);
  return std::string_view(out);
}

base::Result<std::span<const std::string_view>> Cursor::view() {
  Statement& s = *s_;
  for (size_t i = 0; i < s.columns.size(); ++i) {
    const Reading& reading = s.readings[i];
    const char* data;
    size_t size;
    if (i < s.boundCount) {
      const SQLLEN indicator = s.indicators[i];
      if (indicator == SQL_NULL_DATA) return base::makeError(nullScanError(i, name(i)), make_error_code(Errc::kNullColumn));
      const size_t terminator = reading.ctype == SQL_C_CHAR ? 1 : reading.ctype == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
      const bool fixed = reading.ctype != SQL_C_CHAR && reading.ctype != SQL_C_WCHAR && reading.ctype != SQL_C_BINARY;
      if (!fixed && (indicator < 0 || static_cast<size_t>(indicator) + terminator > reading.room)) {
        // Cannot happen while the server keeps to the size it described.
        return base::makeError("sql: the value of column index " + std::to_string(i) +
                                   " is longer than the column's size",
                               make_error_code(Errc::kBadValue));
      }
      data = s.row.data() + s.offsets[i];
      size = fixed ? reading.room : static_cast<size_t>(indicator);
    } else {
      auto present = unbound(static_cast<SQLUSMALLINT>(i + 1), reading, s.parts[i]);
      if (!present) return present.error();
      if (!*present) return base::makeError(nullScanError(i, name(i)), make_error_code(Errc::kNullColumn));
      data = s.parts[i].data();
      size = s.parts[i].size();
    }
    auto t = text(i, reading, data, size);
    if (!t) return t.error();
    s.view[i] = *t;
  }
  return std::span<const std::string_view>(s.view);
}

class Connector final : public driver::Connector {
 public:
  Connector(ConnConfig config, const std::string& connString)
      : config_(std::move(config)), connString_(utf8ToUtf16(connString)) {}

  base::Result<std::unique_ptr<driver::Conn>> connect() override {
    SQLHENV env = environment();
    if (!env) return base::makeError("mssql: the ODBC driver manager could not be set up", make_error_code(Errc::kConnect));
    SQLHDBC raw = nullptr;
    Outcome alloc = call(SQL_HANDLE_ENV, env, [&] { return SQLAllocHandle(SQL_HANDLE_DBC, env, &raw); });
    if (!alloc.ok()) return connectError(alloc.records, config_.address(), "");
    Handle dbc(SQL_HANDLE_DBC, raw);
    if (config_.connectTimeout > 0) {
      // Bounds the TCP connect and the sign-in: without it an address with
      // no route or a host that never answers holds the caller forever.
      const auto seconds = static_cast<SQLULEN>(config_.connectTimeout);
      Outcome set = call(SQL_HANDLE_DBC, raw, [&] {
        return SQLSetConnectAttrW(raw, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
      });
      if (!set.ok()) return connectError(set.records, config_.address(), "");
    }
    std::u16string text = connString_;
    Outcome o = call(SQL_HANDLE_DBC, raw, [&] {
      return SQLDriverConnectW(raw, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT);
    });
    if (!o.ok()) {
      std::string detail;
      bool server = std::any_of(o.records.begin(), o.records.end(), isServerMessage);
      // After a time-out a probe of its own would only wait as long again.
      if (!server && !timeoutRecord(o.records) && (config_.port || config_.instance.empty())) {
        detail = probeTcp(config_.host, config_.port.value_or(1433));
      }
      return connectError(o.records, config_.address(), detail);
    }
    return std::unique_ptr<driver::Conn>(std::make_unique<Conn>(std::move(dbc), config_.address(), usesFreeTds(config_)));
  }

 private:
  ConnConfig config_;
  std::u16string connString_;
};

}  // namespace
}  // namespace odbc

base::Result<std::shared_ptr<Pool>> Pool::open(std::string_view connectionString) {
  auto config = parseConnString(connectionString);
  if (!config) return config.error();
  auto odbcString = odbcConnString(*config);
  if (!odbcString) return odbcString.error();
  return driver::makePool(std::make_unique<odbc::Connector>(std::move(*config), *odbcString));
}

}  // namespace sql
