/*
 * Turns a failed call's list of diagnostic records into one error: a text, a code of the category
 * "sql", and the SQLSTATE and native number of one chosen record. The records are first sorted
 * into server messages and driver messages by tag and number, and that split drives everything
 * else. statementError and connectError each pick the code, have the matching text function build
 * the words, and let withRecord attach the record's details. Text and code are chosen separately
 * from the same list, so their order of preference must stay in step. The only state is the
 * category object.
 */
#include "lib/sql/errors.h"

#include <cctype>

#include "lib/base/ascii.h"

namespace sql {
namespace {

// The last "[...]" tag at the start of the message, without brackets.
std::string_view lastTag(std::string_view message) {
  // "[FreeTDS][SQL Server]Login failed" gives "SQL Server". An unclosed "[" ends the scan and
  // keeps the tag found before it. The result points into the caller's text.
  std::string_view tag;
  while (!message.empty() && message.front() == '[') {
    size_t close = message.find(']');
    if (close == std::string_view::npos) break;
    tag = message.substr(1, close - 1);
    message.remove_prefix(close + 1);
  }
  return tag;
}

// The last match wins, and null means that the server said nothing. The pointer is into records
// and lives only as long as they do.
const DiagRecord* lastServerMessage(const std::vector<DiagRecord>& records) {
  const DiagRecord* found = nullptr;
  for (const auto& r : records) {
    if (isServerMessage(r)) found = &r;
  }
  return found;
}

// The driver's most specific words: its last record (the first one is
// often a generic "Unable to connect to data source").
std::string driverMessage(const std::vector<DiagRecord>& records) {
  if (records.empty()) return "the driver gave no reason";
  return stripVendorTags(records.back().message);
}

}  // namespace

// "[FreeTDS][SQL Server] Login failed.\n" becomes "Login failed.". Tags must touch: a space after
// one ends the stripping, so brackets later in the message stay.
std::string stripVendorTags(std::string_view message) {
  while (!message.empty() && message.front() == '[') {
    size_t close = message.find(']');
    if (close == std::string_view::npos) break;
    message.remove_prefix(close + 1);
  }
  while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  return std::string(message);
}

bool isServerMessage(const DiagRecord& record) {
  if (lastTag(record.message) != "SQL Server") return false;
  if (record.native <= 0) return false;
  return record.native < 20000 || record.native > 20999;
}

bool isConnectionFailure(const std::vector<DiagRecord>& records) {
  for (const auto& r : records) {
    // rfind from position 0 can match only at the start, so this tests the two-character class:
    // "08S01" passes, "HY008" does not.
    if (r.sqlstate.rfind("08", 0) == 0) return true;
    // FreeTDS: 20003 timeout, 20004 read failed, 20006 write failed, 20017
    // unexpected EOF, 20020 bad token (out of step with the server).
    if (r.native == 20003 || r.native == 20004 || r.native == 20006 || r.native == 20017 ||
        r.native == 20020) {
      return true;
    }
  }
  return false;
}

std::string statementErrorText(const std::vector<DiagRecord>& records, std::string_view address) {
  // The server's words come first even when another record reports a lost connection;
  // statementError tests in the same order, so the code fits the text.
  if (const DiagRecord* server = lastServerMessage(records)) {
    return "mssql: " + stripVendorTags(server->message);
  }
  if (isConnectionFailure(records)) {
    return "mssql: lost the connection with host '" + std::string(address) + "': " + driverMessage(records);
  }
  return "mssql: " + driverMessage(records);
}

std::string connectErrorText(const std::vector<DiagRecord>& records, std::string_view address,
                             std::string_view networkDetail) {
  if (const DiagRecord* server = lastServerMessage(records)) {
    return "mssql: login error: " + stripVendorTags(server->message);
  }
  // The connector leaves this detail empty after a time-out, so that case falls through to the
  // time-out text below.
  if (!networkDetail.empty()) {
    return "mssql: unable to open tcp connection with host '" + std::string(address) +
           "': " + std::string(networkDetail);
  }
  // A time-out says more than the general failure the driver reports last.
  const DiagRecord* timeout = timeoutRecord(records);
  return "mssql: unable to connect to host '" + std::string(address) +
         "': " + (timeout ? stripVendorTags(timeout->message) : driverMessage(records));
}

const DiagRecord* timeoutRecord(const std::vector<DiagRecord>& records) {
  for (const auto& r : records)
    if (r.sqlstate == "HYT00" || r.sqlstate == "HYT01") return &r;
  return nullptr;
}

std::string lowerFirst(std::string text) {
  // Only a capital followed by a small letter is changed, so a message that opens with an acronym
  // such as "TCP" keeps it. The casts matter because isupper and islower are undefined for
  // negative char values.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = base::asciiLower(text[0]);
  }
  return text;
}

namespace {

class SqlCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sql"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kNoRows: return "no rows in result set";
      case Errc::kBadConnString: return "invalid connection string";
      case Errc::kConnect: return "cannot connect";
      case Errc::kLogin: return "login refused";
      case Errc::kConnectionLost: return "connection lost";
      case Errc::kServer: return "server error";
      case Errc::kNullColumn: return "NULL column";
      case Errc::kBadValue: return "malformed value";
      case Errc::kDriver: return "driver error";
    }
    // Reached only for a number that is no Errc. With no default label above, a compiler can warn
    // when a new code lacks its text.
    return "unknown sql error";
  }
};

// The record whose SQLSTATE and number go with the text.
const DiagRecord* deciding(const std::vector<DiagRecord>& records) {
  if (const DiagRecord* server = lastServerMessage(records)) return server;
  if (const DiagRecord* timeout = timeoutRecord(records)) return timeout;
  // With no records the result is null, and withRecord then leaves state and native as makeError
  // set them.
  return records.empty() ? nullptr : &records.back();
}

base::Error withRecord(std::string text, Errc code, const std::vector<DiagRecord>& records) {
  base::Error e = base::makeError(std::move(text), make_error_code(code));
  if (const DiagRecord* r = deciding(records)) {
    e.state = r->sqlstate;
    e.native = r->native;
  }
  return e;
}

}  // namespace

const std::error_category& sqlCategory() {
  // Error categories compare by address, so is() depends on this being the one instance. It is
  // built on first use, which the language makes thread-safe.
  static const SqlCategory category;
  return category;
}

base::Error statementError(const std::vector<DiagRecord>& records, std::string_view address) {
  // kServer does not mean that the connection survived: Conn::fail checks the same records with
  // isConnectionFailure on its own to decide that.
  Errc code = lastServerMessage(records) ? Errc::kServer
              : isConnectionFailure(records) ? Errc::kConnectionLost
                                             : Errc::kDriver;
  return withRecord(statementErrorText(records, address), code, records);
}

base::Error connectError(const std::vector<DiagRecord>& records, std::string_view address,
                         std::string_view networkDetail) {
  // Any server message while connecting counts as a refused login, since the server must have been
  // reached to send it.
  Errc code = lastServerMessage(records) ? Errc::kLogin : Errc::kConnect;
  return withRecord(connectErrorText(records, address, networkDetail), code, records);
}

}  // namespace sql
