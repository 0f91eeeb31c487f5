// The SQL Server connection string the operator writes ("server=db1;user
// id=web;password=...;port=1433;database=CONFIG;encrypt=disable") and the
// ODBC connection string built from it for the driver.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace sql {

enum class Encrypt {
  kDisable,  // no encryption offered at all
  kFalse,    // encrypt only when the server insists
  kTrue,     // encryption required
  kStrict,   // encryption from the first byte (TDS 8)
};

struct ConnConfig {
  std::string host;                 // host name or address, without instance or port
  std::string instance;             // named instance ("host\instance"), empty if none
  std::optional<int> port;          // from "host,port" or the port key; none: 1433 or the instance's
  std::string user;
  std::string password;
  std::string database;
  Encrypt encrypt = Encrypt::kFalse;
  std::string driver;               // ODBC driver name; empty: the platform's default
  std::string appName;
  // Seconds to wait for connecting and signing in before giving up; 0 waits
  // without limit. SQL Server clients commonly wait 15 seconds.
  int connectTimeout = kDefaultConnectTimeout;
  static constexpr int kDefaultConnectTimeout = 15;

  // "host:port" for messages (port 1433 unless told otherwise or an instance is named).
  std::string address() const;
};

// Parses "key=value;key=value". Keys are case-insensitive and trimmed; values
// are trimmed and may be quoted with " or ' (the quote doubled inside).
// Unknown keys are ignored. The error text names the offending key and never
// shows the password.
base::Result<ConnConfig> parseConnString(std::string_view text);

// The ODBC driver used when the connection string names none.
std::string defaultDriver();

// True when the connection goes through FreeTDS (named so, or the
// platform's default). Its connection string then asks for UTF-8 as the
// client character set, so character columns read as SQL_C_CHAR arrive as
// UTF-8 with no detour through UTF-16; other drivers give SQL_C_CHAR in the
// system's code page, and are read as UTF-16.
bool usesFreeTds(const ConnConfig& config);

// Wraps a value in braces with every "}" doubled, the ODBC rule that
// Microsoft's driver follows, so that no value (a password with ";" or "}")
// can end its attribute early and add others.
std::string braceQuote(std::string_view value);

// The ODBC connection string for SQLDriverConnect. It holds the password:
// never log it. FreeTDS up to 1.3 ends a braced value at the first "}"
// followed by ";" and does not undo doubled braces, so for FreeTDS a value
// with "}" cannot be passed safely: that is an error naming the key.
base::Result<std::string> odbcConnString(const ConnConfig& config);

}  // namespace sql
