// Error texts from ODBC diagnostics. A driver reports each failure as a list
// of records (SQLSTATE, native code, message with vendor tags such as
// "[FreeTDS][SQL Server]"); the callers see one plain text:
//   server error          "mssql: " + the server's last message
//   refused login         "mssql: login error: " + the server's message
//   network failure       "mssql: unable to open tcp connection with host 'h:p': " + system message
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/base/result.h"

namespace sql {

// What went wrong, for callers that must tell errors apart. The codes belong
// to the category "sql"; the texts stay what the log and answers show.
enum class Errc {
  kNoRows = 1,      // a single-row query found nothing
  kBadConnString,   // the connection string cannot be used
  kConnect,         // no connection: network, driver or time-out
  kLogin,           // the server refused the login
  kConnectionLost,  // the connection failed during a statement
  kServer,          // the server refused the statement
  kNullColumn,      // a NULL where text was expected
  kBadValue,        // a value that cannot be read as text
  kDriver,          // anything else the driver or the pool reports
};
const std::error_category& sqlCategory();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), sqlCategory()}; }
// Whether ec is e's code (the category "sql" and e's number).
inline bool is(const std::error_code& ec, Errc e) { return ec == make_error_code(e); }

struct DiagRecord {
  std::string sqlstate;  // five characters, "08S01"
  int32_t native = 0;    // the server's message number, or the driver's own code
  std::string message;   // as the driver wrote it, tags and all
};

// Removes the leading "[vendor][component]" tags.
std::string stripVendorTags(std::string_view message);

// True for a message the server sent (as opposed to one the driver or the
// driver manager made up). Drivers tag server messages "[SQL Server]" last;
// FreeTDS tags its own messages that way too but gives them codes 20000 to 20999.
bool isServerMessage(const DiagRecord& record);

// True when the records say the connection itself failed (SQLSTATE class 08,
// or FreeTDS's read and write failures), so it must not be used again.
bool isConnectionFailure(const std::vector<DiagRecord>& records);

// The record that reports a time-out (SQLSTATE HYT00 or HYT01), if any.
const DiagRecord* timeoutRecord(const std::vector<DiagRecord>& records);

// The text of a failed statement. `address` ("host:port") names the server
// when the connection itself failed.
std::string statementErrorText(const std::vector<DiagRecord>& records, std::string_view address);

// The text of a failed connect and login. `networkDetail` is the system's
// message from a plain TCP connection attempt to the same address (empty
// when that attempt succeeded or was not made).
std::string connectErrorText(const std::vector<DiagRecord>& records, std::string_view address,
                             std::string_view networkDetail);

// The same texts as errors: the code from the records, and the SQLSTATE and
// native number of the record the text comes from.
base::Error statementError(const std::vector<DiagRecord>& records, std::string_view address);
base::Error connectError(const std::vector<DiagRecord>& records, std::string_view address,
                         std::string_view networkDetail);

// Lower-cases the first letter of a system message ("Connection refused"
// reads "connection refused" inside a sentence).
std::string lowerFirst(std::string text);

}  // namespace sql
