/*
 * Runs T-SQL statements on a SQLite database and returns rows already encoded in the binary form a
 * SQL Server client reads. A statement is first rewritten for SQLite, then prepared, bound and
 * stepped, with each row buffered as typed cells. Only when the rows are complete are the column
 * types settled, because SQLite may hold values wider than the declared type; the cells are then
 * encoded against those types. SQLite errors are turned into SQL Server error numbers on the way
 * out. Opening a database also registers the T-SQL functions and the Thai collation on its
 * connection, so statements can use them.
 */
#include "tools/devdb/engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

#include "tools/devdb/text.h"
#include "tools/devdb/tsql.h"

namespace devdb {

namespace {

std::string upper(std::string s) {
  // The cast matters for UTF-8 text: bytes from 0x80 up may be negative as char, and toupper is
  // undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value as SQLite returned it.
struct Cell {
  // Holds the SQLite type code and decides which of the other fields is meaningful: i for
  // integers, d for floats, s for both text and blob bytes.
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// 256 shifted by 20 bits is 268,435,456 bytes. run keeps the whole result in memory and checks
// this limit after each row.
constexpr size_t kMaxResultBytes = 256u << 20;

std::string realText(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  // Fifteen digits keep 0.1 as "0.1". When they don't read back to the same double, 17 digits do:
  // 0.1 + 0.2 would print as "0.3", so it becomes "0.30000000000000004".
  if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::string cellText(const Cell& c) {
  switch (c.type) {
    case SQLITE_INTEGER: return std::to_string(c.i);
    case SQLITE_FLOAT: return realText(c.d);
    default: return c.s;
  }
}

std::string trim(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kTinyInt: return "tinyint";
    case Kind::kSmallInt: return "smallint";
    case Kind::kInt: return "int";
    case Kind::kBigInt: return "bigint";
    case Kind::kBit: return "bit";
    case Kind::kReal: return "real";
    case Kind::kFloat: return "float";
    case Kind::kDecimal: return "decimal";
    case Kind::kNumeric: return "numeric";
    case Kind::kMoney: return "money";
    case Kind::kDate: return "date";
    case Kind::kDateTime: return "datetime";
    case Kind::kDateTime2: return "datetime2";
    case Kind::kNVarChar: return "nvarchar";
    case Kind::kNChar: return "nchar";
    case Kind::kVarChar: return "varchar";
    case Kind::kChar: return "char";
    case Kind::kVarBinary: return "varbinary";
  }
  return "?";
}

// Picks the error by the target type, so callers only report that a cell did not fit. Only the
// integer and bit branch at the end quotes the value itself.
SqlError conversionError(const Cell& c, Kind k) {
  std::string from = c.type == SQLITE_FLOAT ? "float" : c.type == SQLITE_BLOB ? "varbinary" : "varchar";
  if (k == Kind::kDate || k == Kind::kDateTime || k == Kind::kDateTime2)
    return {241, 1, 16, "Conversion failed when converting date and/or time from character string."};
  if (k == Kind::kReal || k == Kind::kFloat) return {8114, 5, 16, "Error converting data type " + from + " to float."};
  if (k == Kind::kDecimal || k == Kind::kNumeric || k == Kind::kMoney)
    return {8115, 2, 16, "Arithmetic overflow error converting " + from + " to data type " + kindName(k) + "."};
  return {245, 1, 16,
          "Conversion failed when converting the " + from + " value '" + cellText(c) + "' to data type " + kindName(k) + "."};
}

bool cellInt(const Cell& c, int64_t& out) {
  switch (c.type) {
    case SQLITE_INTEGER: out = c.i; return true;
    case SQLITE_FLOAT:
      // The bounds lie just inside the int64 range, because casting a double outside it is
      // undefined. Written as a negated test, it also turns away NaN.
      if (!(c.d >= -9.2e18 && c.d <= 9.2e18)) return false;
      // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
      out = static_cast<int64_t>(c.d);
      return true;
    case SQLITE_TEXT: {
      std::string t = trim(c.s);
      // Blank text counts as 0, as in SQL Server; cellReal refuses it instead.
      if (t.empty()) {
        out = 0;
        return true;
      }
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(t.c_str(), &end, 10);
      // errno catches numbers beyond 64 bits, and a leftover character catches text such as
      // "12abc" or "1.5".
      if (errno || *end) return false;
      out = v;
      return true;
    }
    default: return false;
  }
}

bool cellReal(const Cell& c, double& out) {
  switch (c.type) {
    case SQLITE_INTEGER: out = static_cast<double>(c.i); return true;
    case SQLITE_FLOAT: out = c.d; return true;
    case SQLITE_TEXT: {
      std::string t = trim(c.s);
      char* end = nullptr;
      out = std::strtod(t.c_str(), &end);
      return !t.empty() && !*end;
    }
    default: return false;
  }
}

// The size includes one sign byte. Precision 19 needs 9 bytes: the sign and 8 for the magnitude,
// since 10^19 is still below 2^64.
int decimalBytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }
// Bytes needed to count one day's units at this scale. Scale 2 gives 8,640,000 units, which fit in
// 3 bytes; scale 7 gives 864,000,000,000, which need 5.
int timeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Writes the low n bytes, lowest first: 0x1234 with n = 3 becomes 34 12 00.
void putN(std::string& b, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Text as the column's character set wants it, padded for fixed widths.
std::string columnText(const ColumnInfo& col, const Cell& c) {
  std::string s = cellText(c);
  if (col.kind == Kind::kNVarChar || col.kind == Kind::kNChar) {
    std::string u = utf8ToUtf16le(s);
    // length counts UTF-16 units, hence the doubling. The blank is built with an explicit size of
    // 2 because its second byte is zero and would otherwise end the string.
    if (col.kind == Kind::kNChar && col.length > 0)
      while (u.size() < static_cast<size_t>(col.length) * 2) u += std::string(" \0", 2);
    return u;
  }
  if (col.kind == Kind::kVarChar || col.kind == Kind::kChar) {
    std::string b = utf8ToCp874(s);
    // Code page 874 uses one byte for each character, so length can be compared with the byte
    // count directly.
    if (col.kind == Kind::kChar && col.length > 0 && b.size() < static_cast<size_t>(col.length))
      b.append(col.length - b.size(), ' ');
    return b;
  }
  return s;  // varbinary: the bytes as stored
}

// Appends one encoded value of column `col`.
bool encodeCell(std::string& out, const ColumnInfo& col, const Cell& c, SqlError& err) {
  const bool null = c.type == SQLITE_NULL;
  switch (col.kind) {
    case Kind::kTinyInt: case Kind::kSmallInt: case Kind::kInt: case Kind::kBigInt: case Kind::kBit: {
      int n = col.kind == Kind::kTinyInt || col.kind == Kind::kBit ? 1 : col.kind == Kind::kSmallInt ? 2 : col.kind == Kind::kInt ? 4 : 8;
      // A length byte of 0 stands for NULL in the number and date types; a real value has a length
      // above 0.
      if (null) return put8(out, 0), true;
      int64_t v;
      if (!cellInt(c, v)) return err = conversionError(c, col.kind), false;
      if (col.kind == Kind::kBit) v = v != 0;
      put8(out, static_cast<uint8_t>(n));
      // Only the low n bytes are kept. run has already widened a column to bigint if one of its
      // values would lose bits here.
      putN(out, static_cast<uint64_t>(v), n);
      return true;
    }
    case Kind::kReal: case Kind::kFloat: {
      if (null) return put8(out, 0), true;
      double d;
      if (!cellReal(c, d)) return err = conversionError(c, col.kind), false;
      if (col.kind == Kind::kReal) {
        float f = static_cast<float>(d);
        uint32_t bits;
        // The bits are copied rather than cast, because a cast would convert the number to an
        // integer.
        std::memcpy(&bits, &f, 4);
        put8(out, 4);
        put32(out, bits);
      } else {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put8(out, 8);
        put64(out, bits);
      }
      return true;
    }
    case Kind::kDecimal: case Kind::kNumeric: case Kind::kMoney: {
      if (null) return put8(out, 0), true;
      // cellText would hand over a blob's raw bytes, and bytes that happen to look like digits
      // would then pass as a number.
      if (c.type == SQLITE_BLOB) return err = conversionError(c, col.kind), false;
      bool neg = false;
      unsigned __int128 mag = 0;
      // Money is handled as 19 digits with 4 decimals, so 1.5 becomes 15000.
      int precision = col.kind == Kind::kMoney ? 19 : col.precision;
      int scale = col.kind == Kind::kMoney ? 4 : col.scale;
      if (!parseScaled(trim(cellText(c)), precision, scale, neg, mag)) return err = conversionError(c, col.kind), false;
      if (col.kind == Kind::kMoney) {
        // Nineteen digits can exceed the int64 range, so this check must come before the cast
        // below.
        if (mag > static_cast<unsigned __int128>(INT64_MAX)) return err = conversionError(c, col.kind), false;
        int64_t v = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
        uint64_t u = static_cast<uint64_t>(v);
        put8(out, 8);
        // Money is sent as two 32-bit halves with the high half first, unlike the other 8-byte
        // values: 15000 goes out as 0, then 15000.
        put32(out, static_cast<uint32_t>(u >> 32));
        put32(out, static_cast<uint32_t>(u & 0xFFFFFFFF));
        return true;
      }
      int n = decimalBytes(col.precision);
      put8(out, static_cast<uint8_t>(n));
      // The sign byte is 1 for positive and 0 for negative. A value such as -0.001 at scale 2
      // rounds to zero and is sent as positive.
      put8(out, neg && mag != 0 ? 0 : 1);
      // The magnitude fills the remaining n - 1 bytes, lowest first. For decimal(10,2), 12.34 is
      // 1234 or 0x04D2, sent as D2 04 and six zero bytes.
      for (int k = 0; k < n - 1; ++k) out += static_cast<char>(static_cast<uint8_t>(mag >> (8 * k)));
      return true;
    }
    case Kind::kDate: case Kind::kDateTime: case Kind::kDateTime2: {
      if (null) return put8(out, 0), true;
      int64_t days;
      uint64_t units;
      // Dates are stored as text, so a number or blob in a date column is a conversion error.
      if (c.type != SQLITE_TEXT || !parseDateTime(trim(c.s), days, units)) return err = conversionError(c, col.kind), false;
      if (col.kind == Kind::kDate) {
        put8(out, 3);
        putN(out, static_cast<uint64_t>(days), 3);
      } else if (col.kind == Kind::kDateTime) {
        uint64_t ticks = (units * 3 + 50000) / 100000;  // 1/300 s, rounded
        // Rounding can reach midnight: 23:59:59.999 becomes 25,920,000 ticks, a full day, so it is
        // carried into tick 0 of the next day.
        if (ticks >= 300ull * 86400) ticks -= 300ull * 86400, ++days;
        int64_t d1900 = days - daysFromCivil(1900, 1, 1);
        // These are the limits of datetime, counted in days from 1900-01-01: 1753-01-01 and
        // 9999-12-31. The check follows the carry, which may have moved the day.
        if (d1900 < -53690 || d1900 > 2958463) return err = conversionError(c, col.kind), false;
        put8(out, 8);
        put32(out, static_cast<uint32_t>(static_cast<int32_t>(d1900)));
        put32(out, static_cast<uint32_t>(ticks));
      } else {
        // div is how many 100-nanosecond units make one unit of the column's scale. Scale 3 gives
        // 10,000, so 5,000 units round up to one millisecond.
        uint64_t div = 1;
        for (int k = col.scale; k < 7; ++k) div *= 10;
        uint64_t t = (units + div / 2) / div;
        uint64_t perDay = 86400ull * (10000000ull / div);
        if (t >= perDay) t -= perDay, ++days;
        int tb = timeBytes(col.scale);
        // The length covers the time bytes and 3 day bytes: 6 at scale 0, 8 at scale 7.
        put8(out, static_cast<uint8_t>(tb + 3));
        putN(out, t, tb);
        putN(out, static_cast<uint64_t>(days), 3);
      }
      return true;
    }
    case Kind::kNVarChar: case Kind::kNChar: case Kind::kVarChar: case Kind::kChar: case Kind::kVarBinary: {
      if (col.length < 0) {  // (MAX): PLP, one chunk
        // A length of all ones means NULL, which keeps it apart from an empty value with length 0.
        if (null) return put64(out, ~0ull), true;
        std::string b = columnText(col, c);
        put64(out, b.size());
        // A chunk of size 0 ends the value, so an empty value must not write a chunk of its own;
        // the terminator below is enough.
        if (!b.empty()) {
          put32(out, static_cast<uint32_t>(b.size()));
          out += b;
        }
        put32(out, 0);
        return true;
      }
      if (null) return put16(out, 0xFFFF), true;
      std::string b = columnText(col, c);
      // run makes a column (MAX) when a value needs more than this. The cut keeps the 16-bit
      // length clear of 0xFFFF, which means NULL.
      if (b.size() > 8000) b.resize(8000);
      put16(out, static_cast<uint16_t>(b.size()));
      out += b;
      return true;
    }
  }
  return false;
}

// Characters (or bytes) the widest value of a column needs.
size_t neededLength(Kind k, const Cell& c) {
  if (c.type == SQLITE_NULL) return 0;
  std::string s = cellText(c);
  // The unit must match ColumnInfo::length, because run compares the two: UTF-16 units for the
  // national types, bytes for the others.
  if (k == Kind::kNVarChar || k == Kind::kNChar) return utf16Units(s);
  if (k == Kind::kVarChar || k == Kind::kChar) return utf8ToCp874(s).size();
  return s.size();
}

// Recognizes errors mostly by SQLite's message text. It has to run before another call on the same
// connection replaces that message. names maps lower-case table names to the spelling to show; a
// message that matches nothing is passed on under 50000.
SqlError mapSqliteError(sqlite3* db, const std::map<std::string, std::string>& names) {
  std::string msg = sqlite3_errmsg(db);
  int code = sqlite3_extended_errcode(db);
  auto nameFor = [&](std::string n) {
    auto it = names.find(lower(n));
    return it == names.end() ? n : it->second;
  };
  // Tests whether the message starts with prefix and, only then, puts what follows it in rest.
  auto after = [&](const char* prefix, std::string& rest) {
    size_t n = std::strlen(prefix);
    if (msg.compare(0, n, prefix) != 0) return false;
    rest = msg.substr(n);
    return true;
  };
  std::string rest;
  if (after("no such table: ", rest)) {
    size_t dot = rest.find('.');  // "main.T"
    if (dot != std::string::npos && rest.compare(0, dot, "main") == 0) rest = rest.substr(dot + 1);
    return {208, 1, 16, "Invalid object name '" + nameFor(rest) + "'."};
  }
  if (after("no such column: ", rest)) return {207, 1, 16, "Invalid column name '" + rest + "'."};
  if (after("near \"", rest)) {
    // SQLite writes near "FROM": syntax error, so the text up to the closing quote, here FROM, is
    // the offending word.
    size_t q = rest.find("\": syntax error");
    if (q != std::string::npos) return {102, 1, 15, "Incorrect syntax near '" + rest.substr(0, q) + "'."};
  }
  if (msg == "incomplete input") return {102, 1, 15, "Incorrect syntax near the end of the statement."};
  if (after("table ", rest) && rest.find(" already exists") != std::string::npos)
    return {2714, 6, 16, "There is already an object named '" + rest.substr(0, rest.find(" already exists")) + "' in the database."};
  // The extended code is needed here: the plain one says only that some constraint failed. Unique
  // and primary key violations share one error number.
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
    return {2627, 1, 14, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key (" + msg + ")."};
  if (after("NOT NULL constraint failed: ", rest)) {
    // SQLite names the column as table.column, so the first dot separates the two.
    size_t dot = rest.find('.');
    std::string table = rest.substr(0, dot), column = dot == std::string::npos ? rest : rest.substr(dot + 1);
    return {515, 2, 16, "Cannot insert the value NULL into column '" + column + "', table '" + table +
                            "'; column does not allow nulls. INSERT fails."};
  }
  // The low byte of an extended code is the primary code, so this also covers the more specific
  // busy and locked codes.
  if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
    return {1222, 51, 16, "Lock request time out period exceeded."};
  return {50000, 1, 16, "devdb (SQLite): " + msg};
}

// Tells a name from expression text, for columns without a source table. "total" passes,
// "COUNT(*)" and "1" do not. Bytes from 0x80 up are allowed so that Thai aliases survive.
bool plainName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80)) return false;
  return true;
}

// ---- T-SQL functions offered to statements

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) {
  // The user data is the Database that open registered the function with, so the answer follows
  // that connection's current state.
  auto* d = static_cast<Database*>(sqlite3_user_data(ctx));
  // SQLITE_TRANSIENT makes SQLite take its own copy, since currentDatabase may change while the
  // result is still in use.
  sqlite3_result_text(ctx, d->currentDatabase.c_str(), -1, SQLITE_TRANSIENT);
}
void fnLogin(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* d = static_cast<Database*>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, d->loginName.c_str(), -1, SQLITE_TRANSIENT);
}
void fnUserName(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, "dbo", -1, SQLITE_STATIC); }

void nowText(sqlite3_context* ctx, bool utc) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  char buf[96];
  // Produces text in the form parseDateTime reads, such as "2025-03-05 09:07:03.045".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}
void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) { nowText(ctx, false); }
void fnGetUtcDate(sqlite3_context* ctx, int, sqlite3_value**) { nowText(ctx, true); }

void fnIsNull(sqlite3_context* ctx, int, sqlite3_value** v) {
  // The chosen argument is passed on with its own type and is not converted to the type of the
  // first.
  sqlite3_result_value(ctx, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}

// LEN: characters without trailing blanks.
void fnLen(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const unsigned char* t = sqlite3_value_text(v[0]);
  std::string s(t ? reinterpret_cast<const char*>(t) : "");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  int64_t n = 0;
  // nextCodePoint moves i forward, so each step counts one character however many bytes it takes:
  // "กา" is 2, not 6.
  for (size_t i = 0; i < s.size();) nextCodePoint(s, i), ++n;
  sqlite3_result_int64(ctx, n);
}

void fnScopeIdentity(sqlite3_context* ctx, int, sqlite3_value**) {
  // This is the last row id inserted on this connection, or 0 if it has inserted none.
  sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx)));
}

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
  // Each thread seeds and keeps its own generator, so calls need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  char buf[64];
  // Lays out a version 4 GUID. The third group starts with 4, and setting the top bits to binary
  // 10 makes the fourth group start with 8, 9, A or B; the other bits are random.
  std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

void fnServerProperty(sqlite3_context* ctx, int, sqlite3_value** v) {
  const unsigned char* t = sqlite3_value_text(v[0]);
  // Property names match in either letter case, and one that is not listed gives NULL.
  std::string p = lower(t ? reinterpret_cast<const char*>(t) : "");
  const char* r = p == "productversion" ? "16.0.2000.0"
                  : p == "edition"      ? "Developer Edition (devdb)"
                  : p == "servername" || p == "machinename" ? "DEVDB"
                  : p == "collation"    ? "Thai_CI_AS"
                  : p == "productlevel" ? "RTM"
                                        : nullptr;
  if (r) sqlite3_result_text(ctx, r, -1, SQLITE_STATIC);
  else sqlite3_result_null(ctx);
}

// ---- the Thai_CI_AS collation

// Sort key of one level: Thai leading vowels (เ แ โ ใ ไ) move behind the
// consonant they precede, as Thai dictionaries order words; ASCII letters
// fold to lower case; trailing blanks do not count. At the first level the
// tone and other marks (U+0E47-U+0E4E) are ignored; at the second they count.
std::u32string thaiKey(std::string_view s, bool marks) {
  std::u32string cps;
  for (size_t i = 0; i < s.size();) cps += nextCodePoint(s, i);
  while (!cps.empty() && cps.back() == U' ') cps.pop_back();
  std::u32string key;
  for (size_t k = 0; k < cps.size(); ++k) {
    char32_t c = cps[k];
    if (c >= U'A' && c <= U'Z') c += 32;
    // Swaps only when a consonant (U+0E01 to U+0E2E) follows, so "เก" gets the key "กเ" and sorts
    // under ก. A leading vowel standing alone stays where it is.
    if (c >= 0x0E40 && c <= 0x0E44 && k + 1 < cps.size() && cps[k + 1] >= 0x0E01 && cps[k + 1] <= 0x0E2E) {
      key += cps[k + 1];
      key += c;
      // The consonant is already in the key, so it must not be visited again.
      ++k;
      continue;
    }
    if (!marks && c >= 0x0E47 && c <= 0x0E4E) continue;
    key += c;
  }
  return key;
}

// Compares without marks first and looks at them only to break a tie. "กา" and "ก่า" tie in the
// first pass, and the second puts "กา" first. Strings equal in both passes, such as "ABC" and "abc
// ", count as the same value, in unique indexes using this collation too.
int thaiCompare(void*, int n1, const void* a, int n2, const void* b) {
  // SQLite passes lengths and does not promise a closing zero, so the views are built from n1 and
  // n2.
  std::string_view x(static_cast<const char*>(a), n1), y(static_cast<const char*>(b), n2);
  for (bool marks : {false, true}) {
    int c = thaiKey(x, marks).compare(thaiKey(y, marks));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;  // case-insensitive: equal
}

}  // namespace

// ---------------------------------------------------------------- parsing helpers

bool columnFromDecl(const std::string& declIn, ColumnInfo& c) {
  // Splits a declaration such as "decimal(10, 2)" into the name DECIMAL and the arguments 10 and
  // 2, then sets the kind and sizes. An unknown name returns false, and run then types the column
  // by its values.
  std::string decl = upper(trim(declIn));
  if (decl.empty()) return false;
  std::string name, args;
  size_t paren = decl.find('(');
  name = trim(decl.substr(0, paren));
  if (paren != std::string::npos) {
    size_t close = decl.find(')', paren);
    args = decl.substr(paren + 1, close == std::string::npos ? std::string::npos : close - paren - 1);
  }
  std::vector<std::string> a;
  for (size_t p = 0; !args.empty();) {
    size_t comma = args.find(',', p);
    a.push_back(trim(args.substr(p, comma == std::string::npos ? std::string::npos : comma - p)));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  // Reads argument k or falls back to def. MAX becomes -1, the mark for an unlimited length in
  // ColumnInfo::length.
  auto num = [&](size_t k, int def) {
    if (k >= a.size()) return def;
    if (a[k] == "MAX") return -1;
    return std::atoi(a[k].c_str());
  };
  c.precision = 0;
  c.scale = 0;
  if (name == "INT" || name == "INTEGER") c.kind = Kind::kInt;
  else if (name == "BIGINT") c.kind = Kind::kBigInt;
  else if (name == "SMALLINT") c.kind = Kind::kSmallInt;
  else if (name == "TINYINT") c.kind = Kind::kTinyInt;
  else if (name == "BIT" || name == "BOOLEAN") c.kind = Kind::kBit;
  else if (name == "REAL") c.kind = Kind::kReal;
  else if (name == "FLOAT") c.kind = num(0, 53) > 0 && num(0, 53) <= 24 ? Kind::kReal : Kind::kFloat;
  else if (name == "DOUBLE" || name == "DOUBLE PRECISION") c.kind = Kind::kFloat;
  else if (name == "DECIMAL" || name == "DEC" || name == "NUMERIC") {
    c.kind = name == "NUMERIC" ? Kind::kNumeric : Kind::kDecimal;
    // At most 38 digits, so that 10 to the power of the precision still fits in 128 bits in
    // parseScaled.
    c.precision = std::clamp(num(0, 18), 1, 38);
    // Uses the precision just clamped, so the scale can't exceed the number of digits.
    c.scale = std::clamp(num(1, 0), 0, c.precision);
  } else if (name == "MONEY" || name == "SMALLMONEY") c.kind = Kind::kMoney;
  else if (name == "DATE") c.kind = Kind::kDate;
  else if (name == "DATETIME" || name == "SMALLDATETIME") c.kind = Kind::kDateTime;
  else if (name == "DATETIME2") {
    c.kind = Kind::kDateTime2;
    c.scale = std::clamp(num(0, 7), 0, 7);
  } else if (name == "NVARCHAR" || name == "NATIONAL VARCHAR" || name == "NTEXT" || name == "TEXT" ||
             name == "CLOB" || name == "UNIQUEIDENTIFIER") {
    c.kind = Kind::kNVarChar;
    // The text types without a limit become (MAX). A GUID is carried as its 36 characters, the
    // form newid() returns.
    c.length = name == "NTEXT" || name == "TEXT" || name == "CLOB" ? -1 : name == "UNIQUEIDENTIFIER" ? 36 : num(0, 4000);
    if (c.length > 4000) c.length = -1;
  } else if (name == "NCHAR" || name == "NATIONAL CHAR") {
    c.kind = Kind::kNChar;
    // Fixed widths have no (MAX) form, so -1 is clamped to 1 here.
    c.length = std::clamp(num(0, 1), 1, 4000);
  } else if (name == "VARCHAR") {
    c.kind = Kind::kVarChar;
    c.length = num(0, 8000);
    if (c.length > 8000) c.length = -1;
  } else if (name == "CHAR" || name == "CHARACTER") {
    c.kind = Kind::kChar;
    c.length = std::clamp(num(0, 1), 1, 8000);
  } else if (name == "VARBINARY" || name == "BINARY" || name == "BLOB" || name == "IMAGE") {
    c.kind = Kind::kVarBinary;
    c.length = name == "BLOB" || name == "IMAGE" ? -1 : num(0, 8000);
    if (c.length > 8000) c.length = -1;
  } else {
    return false;
  }
  if (c.length == 0) c.length = 1;
  return true;
}

// Turns decimal text into an integer magnitude of value * 10^scale, rounding halves away from
// zero, and fails if it needs more than precision digits. For "12.345" at scale 2, the digits are
// 12345 and shift is 0 - 3 + 2 = -1, so one digit is dropped; it is 5, and 1234 becomes 1235.
bool parseScaled(const std::string& text, int precision, int scale, bool& negative, unsigned __int128& mag) {
  size_t i = 0;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  int fracDigits = 0;
  bool dot = false, any = false;
  for (; i < text.size(); ++i) {
    char ch = text[i];
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      any = true;
      // Zeros after the dot are kept, because they hold the place of later digits: "0.05" is
      // stored as "05" with two fraction digits.
      if (digits.empty() && ch == '0' && !dot) continue;  // leading zeros
      digits += ch;
      if (dot) ++fracDigits;
    } else if (ch == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // Refuses empty text, a lone sign and a lone dot.
  if (!any) return false;
  int exp = 0;
  // realText can write large and small floats with an exponent, such as 1e+20, so that form has to
  // be read too.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    char* end = nullptr;
    long e = std::strtol(text.c_str() + i + 1, &end, 10);
    if (end == text.c_str() + i + 1 || e < -400 || e > 400) return false;
    exp = static_cast<int>(e);
    i = end - text.c_str();
  }
  if (i != text.size()) return false;
  // value = digits * 10^(exp - fracDigits); wanted: value * 10^scale.
  int shift = exp - fracDigits + scale;
  if (shift < 0) {
    int drop = -shift;
    bool roundUp = false;
    // The first dropped digit decides the rounding. With "0.6" at scale 0 that is the only digit,
    // so nothing remains and the result is 1. If more places are dropped than there are digits,
    // the value is below a tenth of a unit and becomes 0.
    if (drop <= static_cast<int>(digits.size())) {
      roundUp = digits[digits.size() - drop] >= '5';
      digits.resize(digits.size() - drop);
    } else {
      digits.clear();
    }
    mag = 0;
    for (char ch : digits) {
      // Stopping at a twentieth of the 128-bit range leaves room for the next multiplication by 10
      // and its digit.
      if (mag > (~static_cast<unsigned __int128>(0)) / 20) return false;
      mag = mag * 10 + (ch - '0');
    }
    if (roundUp) ++mag;
  } else {
    if (digits.empty()) return mag = 0, true;
    if (static_cast<int>(digits.size()) + shift > 38) return false;  // beyond any precision; keeps mag in range
    mag = 0;
    for (char ch : digits) mag = mag * 10 + (ch - '0');
    for (int k = 0; k < shift && !digits.empty(); ++k) mag *= 10;
  }
  // The test comes after rounding on purpose: 999.995 as decimal(5,2) rounds to 100000, which
  // reaches the limit of 10^5 and is refused.
  unsigned __int128 limit = 1;
  for (int k = 0; k < precision; ++k) limit *= 10;
  return mag < limit;
}

// Reads YYYY-MM-DD with an optional HH:MM, seconds and fraction. units counts 100-nanosecond steps
// since midnight. Both outputs are set only on success.
bool parseDateTime(const std::string& s, int64_t& days, uint64_t& units) {
  auto digitsAt = [&](size_t p, size_t n, int& v) {
    if (p + n > s.size()) return false;
    v = 0;
    for (size_t k = p; k < p + n; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
      v = v * 10 + (s[k] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The length test comes before s[4] and s[7] are read, so short text fails without reading past
  // its end.
  if (!digitsAt(0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(5, 2, mo) || s[7] != '-' || !digitsAt(8, 2, d))
    return false;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // mdays allows 29 days in February, so a 29th in an ordinary year needs its own test. 2000 is a
  // leap year, 1900 is not.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
  size_t p = 10;
  uint64_t frac = 0;
  if (p < s.size() && (s[p] == ' ' || s[p] == 'T')) {
    if (!digitsAt(p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' || !digitsAt(p + 4, 2, mi)) return false;
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digitsAt(p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        ++p;
        int n = 0;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
          // Digits after the seventh are skipped, not rounded.
          if (n < 7) frac = frac * 10 + (s[p] - '0'), ++n;
          ++p;
        }
        // Pads to seven digits, so ".5" means 5,000,000 units and not 5.
        for (; n < 7; ++n) frac *= 10;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
  }
  // Trailing zone designator: accepted and ignored.
  if (p < s.size()) {
    std::string rest = trim(s.substr(p));
    // Six characters are just enough for an offset such as "+07:00". The offset does not change
    // days or units.
    if (!(rest.empty() || rest == "Z" || ((rest[0] == '+' || rest[0] == '-') && rest.size() <= 6))) return false;
  }
  days = daysFromCivil(y, mo, d);
  // 09:00:00.5 gives 32,400 * 10,000,000 + 5,000,000 = 324,005,000,000.
  units = (static_cast<uint64_t>(h) * 3600 + mi * 60 + sec) * 10000000ull + frac;
  return true;
}

// ---------------------------------------------------------------- Database

Database::~Database() {
  // SQLite can hand back a handle even when opening fails, so this also cleans up after a failed
  // open.
  if (db_) sqlite3_close_v2(db_);
}

base::Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  std::unique_ptr<Database> d(new Database());
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so callers must not use
  // one Database from two threads at once.
  int rc = sqlite3_open_v2(path.c_str(), &d->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = d->db_ ? sqlite3_errmsg(d->db_) : sqlite3_errstr(rc);
    return base::makeError("cannot open " + path + ": " + msg);
  }
  // A statement that meets another connection's lock may wait up to 5 seconds before it fails,
  // which mapSqliteError reports as 1222.
  sqlite3_busy_timeout(d->db_, 5000);
  sqlite3_extended_result_codes(d->db_, 1);
  struct Fn { const char* name; int args; void (*fn)(sqlite3_context*, int, sqlite3_value**); };
  const Fn fns[] = {
      {"db_name", 0, fnDbName},         {"suser_sname", 0, fnLogin},        {"suser_name", 0, fnLogin},
      {"user_name", 0, fnUserName},     {"getdate", 0, fnGetDate},          {"sysdatetime", 0, fnGetDate},
      {"getutcdate", 0, fnGetUtcDate},  {"sysutcdatetime", 0, fnGetUtcDate}, {"isnull", 2, fnIsNull},
      {"len", 1, fnLen},                {"scope_identity", 0, fnScopeIdentity}, {"newid", 0, fnNewId},
      {"serverproperty", 1, fnServerProperty},
  };
  sqlite3_create_collation_v2(d->db_, "Thai_CI_AS", SQLITE_UTF8, nullptr, thaiCompare, nullptr);
  // The functions keep the plain pointer. It stays valid when the unique_ptr is moved to the
  // caller, because the object itself does not move.
  for (const auto& f : fns) sqlite3_create_function_v2(d->db_, f.name, f.args, SQLITE_UTF8, d.get(), f.fn, nullptr, nullptr, nullptr);
  return d;
}

// Hands the text to SQLite as it is, without the T-SQL rewriting that run does. It may hold
// several statements; the first failure stops it, and rows are discarded.
base::Status Database::execScript(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return base::makeError(msg);
  }
  return base::Status::success();
}

base::Status Database::exec(const std::string& sql) { return execScript(sql); }

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK.
bool Database::inTransaction() const { return !sqlite3_get_autocommit(db_); }

std::variant<ExecResult, SqlError> Database::run(const std::string& tsql, const ParamLookup& params,
                                                 const GlobalLookup& globals, bool dateTypes) {
  Rewritten rw = rewriteStatement(tsql, globals);
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, rw.sql.c_str(), static_cast<int>(rw.sql.size()), &st, &tail) != SQLITE_OK)
    return mapSqliteError(db_, rw.names);
  ExecResult res;
  if (!st) return res;  // only blanks and comments
  // Finalizes the statement on each return below. An error result is built first, so
  // mapSqliteError still sees the message of the failed step.
  struct Finalize {
    sqlite3_stmt* st;
    ~Finalize() { sqlite3_finalize(st); }
  } fin{st};

  // SQLite numbers parameters from 1. A name used twice has one number, so it is looked up and
  // bound once.
  for (int k = 1; k <= sqlite3_bind_parameter_count(st); ++k) {
    // The name includes its prefix, as in "@p1", and is passed to the lookup in that form.
    const char* name = sqlite3_bind_parameter_name(st, k);
    if (!name) return SqlError{50000, 1, 16, "devdb: unnamed parameters (?) are not supported; use @p1, @p2, ..."};
    const Value* v = params ? params(name) : nullptr;
    if (!v) return SqlError{137, 2, 15, std::string("Must declare the scalar variable \"") + name + "\"."};
    switch (v->type) {
      case Value::Type::kNull: sqlite3_bind_null(st, k); break;
      case Value::Type::kInt: sqlite3_bind_int64(st, k, v->i); break;
      case Value::Type::kReal: sqlite3_bind_double(st, k, v->d); break;
      case Value::Type::kText: sqlite3_bind_text(st, k, v->s.data(), static_cast<int>(v->s.size()), SQLITE_TRANSIENT); break;
      case Value::Type::kBlob: sqlite3_bind_blob(st, k, v->s.data(), static_cast<int>(v->s.size()), SQLITE_TRANSIENT); break;
    }
  }

  const int ncols = sqlite3_column_count(st);
  std::vector<ColumnInfo> cols(ncols);
  std::vector<bool> declared(ncols);
  for (int k = 0; k < ncols; ++k) {
    const char* n = sqlite3_column_name(st, k);
    cols[k].name = n ? n : "";
    // SQLite names an unaliased expression after its text; SQL Server
    // leaves such a column without a name.
    if (!sqlite3_column_table_name(st, k) && !plainName(cols[k].name)) cols[k].name.clear();
    const char* decl = sqlite3_column_decltype(st, k);
    // SQLite gives no declared type for an expression such as a sum. Those columns, and ones with
    // an unknown type name, are typed from their values further down.
    declared[k] = decl && columnFromDecl(decl, cols[k]);
  }
  std::vector<std::vector<Cell>> rows;
  size_t bytes = 0;
  // All rows are read before any is encoded, because a later row can still change a column's type
  // or length.
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return mapSqliteError(db_, rw.names);
    std::vector<Cell> row(ncols);
    for (int k = 0; k < ncols; ++k) {
      Cell& c = row[k];
      c.type = sqlite3_column_type(st, k);
      if (c.type == SQLITE_INTEGER) c.i = sqlite3_column_int64(st, k);
      else if (c.type == SQLITE_FLOAT) c.d = sqlite3_column_double(st, k);
      else if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
        // The text or blob pointer is fetched before the byte count, since fetching text may
        // convert the value and change its size.
        const void* p = c.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, k)) : sqlite3_column_blob(st, k);
        int n = sqlite3_column_bytes(st, k);
        // SQLite returns a null pointer for an empty blob; s then stays empty while type still
        // says it is not NULL.
        if (p) c.s.assign(static_cast<const char*>(p), n);
        bytes += n;
      }
      // Counting the cell itself makes rows full of NULLs or numbers reach the limit too.
      bytes += sizeof(Cell);
    }
    if (bytes > kMaxResultBytes) return SqlError{50000, 1, 16, "devdb: result too large (more than 256 MiB)"};
    rows.push_back(std::move(row));
  }

  if (ncols == 0) {
    // SQLite keeps the change count of the last data change, so without this test a CREATE TABLE
    // would report the count of an earlier INSERT.
    auto w = leadingWords(rw.sql, 1);
    if (!w.empty() && (w[0] == "INSERT" || w[0] == "UPDATE" || w[0] == "DELETE" || w[0] == "REPLACE")) {
      res.hasCount = true;
      res.count = sqlite3_changes64(db_);
    }
    return res;
  }

  // Settle each column's type: computed columns by their values, declared
  // ones widened where SQLite holds more than the declaration allows.
  for (int k = 0; k < ncols; ++k) {
    ColumnInfo& c = cols[k];
    if (!declared[k]) {
      // One text value makes the whole column text, because the other cells can be written as text
      // too. After that blobs win over floats and floats over integers. A column with no rows or
      // only NULLs becomes int.
      bool text = false, blob = false, real = false, big = false;
      for (const auto& r : rows) {
        const Cell& v = r[k];
        text |= v.type == SQLITE_TEXT;
        blob |= v.type == SQLITE_BLOB;
        real |= v.type == SQLITE_FLOAT;
        big |= v.type == SQLITE_INTEGER && (v.i < INT32_MIN || v.i > INT32_MAX);
      }
      if (text) c.kind = Kind::kNVarChar, c.length = 4000;
      else if (blob) c.kind = Kind::kVarBinary, c.length = 8000;
      else if (real) c.kind = Kind::kFloat;
      else c.kind = big ? Kind::kBigInt : Kind::kInt;
    }
    if (c.kind == Kind::kTinyInt || c.kind == Kind::kSmallInt || c.kind == Kind::kInt) {
      int64_t lo = c.kind == Kind::kTinyInt ? 0 : c.kind == Kind::kSmallInt ? INT16_MIN : INT32_MIN;
      int64_t hi = c.kind == Kind::kTinyInt ? 255 : c.kind == Kind::kSmallInt ? INT16_MAX : INT32_MAX;
      // One value out of range widens the whole column, such as 300 in a tinyint. Cells that don't
      // convert are left for encodeCell to report.
      for (const auto& r : rows) {
        int64_t v;
        if (r[k].type != SQLITE_NULL && cellInt(r[k], v) && (v < lo || v > hi)) c.kind = Kind::kBigInt;
      }
    }
    if (c.length >= 0 && (c.kind == Kind::kNVarChar || c.kind == Kind::kNChar || c.kind == Kind::kVarChar ||
                          c.kind == Kind::kChar || c.kind == Kind::kVarBinary)) {
      size_t need = 0;
      for (const auto& r : rows) need = std::max(need, neededLength(c.kind, r[k]));
      size_t cap = c.kind == Kind::kNVarChar || c.kind == Kind::kNChar ? 4000 : 8000;
      // An nvarchar(10) holding 12 units becomes nvarchar(12), while one holding 5,000 becomes
      // (MAX). Fixed-width types change to their varying form first, since they have no (MAX).
      if (need > static_cast<size_t>(c.length)) {
        if (need <= cap) c.length = static_cast<int>(need);
        else if (c.kind == Kind::kNChar || c.kind == Kind::kChar) c.kind = c.kind == Kind::kNChar ? Kind::kNVarChar : Kind::kVarChar, c.length = -1;
        else c.length = -1;
      }
    }
    // For clients without the newer date types, values go out as datetime. They are then rounded
    // to 1/300 second, and a date before 1753 becomes a conversion error.
    if (!dateTypes && (c.kind == Kind::kDate || c.kind == Kind::kDateTime2)) c.kind = Kind::kDateTime;
  }

  res.hasResultSet = true;
  res.rs.cols = cols;
  res.rs.rows.reserve(rows.size());
  for (const auto& r : rows) {
    std::string enc;
    for (int k = 0; k < ncols; ++k) {
      SqlError err;
      // One cell that can't be converted fails the whole statement; rows encoded so far are not
      // returned.
      if (!encodeCell(enc, cols[k], r[k], err)) return err;
    }
    res.rs.rows.push_back(std::move(enc));
  }
  res.hasCount = true;
  res.count = rows.size();
  return res;
}

}  // namespace devdb
