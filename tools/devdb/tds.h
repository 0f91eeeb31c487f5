// The TDS 7.x wire format as devdb needs it: the 8-byte packet header,
// bounded parsing of what clients send (PRELOGIN, LOGIN7, SQL batch, RPC,
// transaction manager requests) and a writer for the token stream the
// server answers with. Nothing here touches a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace devdb {

enum PacketType : uint8_t {
  kSqlBatch = 0x01,
  kRpc = 0x03,
  kReply = 0x04,
  kAttention = 0x06,
  kBulkLoad = 0x07,
  kTransMgr = 0x0E,
  kLogin7 = 0x10,
  kSspi = 0x11,
  kPrelogin = 0x12,
};

constexpr uint8_t kStatusEom = 0x01;
constexpr size_t kHeaderSize = 8;

// Reads little-endian fields from a byte string; any read past the end sets
// failed() and yields zeros, so parsers check once at the end.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  uint8_t u8();
  uint16_t u16();
  uint16_t u16be();
  uint32_t u32();
  uint64_t u64();
  std::string_view bytes(size_t n);
  void skip(size_t n) { bytes(n); }
  size_t remaining() const { return failed_ ? 0 : d_.size() - pos_; }
  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

 private:
  std::string_view d_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// A value as SQLite binds it.
struct Value {
  enum class Type { kNull, kInt, kReal, kText, kBlob };
  Type type = Type::kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;  // UTF-8 text or blob bytes
};

struct Prelogin {
  int encryption = -1;  // as the client offered it; -1 when absent
};
base::Result<Prelogin> parsePrelogin(std::string_view payload);
// The server's PRELOGIN answer: version, encryption not supported, no MARS.
std::string preloginReply();

struct Login7 {
  uint32_t tdsVersion = 0;
  uint32_t packetSize = 0;
  uint8_t optionFlags1 = 0, optionFlags2 = 0, typeFlags = 0, optionFlags3 = 0;
  std::string hostName, userName, password, appName, serverName, libraryName, language, database;
};
base::Result<Login7> parseLogin7(std::string_view payload);

// Skips the ALL_HEADERS block of a batch, RPC or transaction request.
// Clients older than TDS 7.2 send none; then nothing is skipped.
base::Status skipAllHeaders(Reader& r);

// The UTF-8 text of a SQL batch message.
base::Result<std::string> parseSqlBatch(std::string_view payload);

struct RpcParam {
  std::string name;  // as sent, "@p1", or empty for a positional one
  bool output = false;
  Value value;
};
struct RpcCall {
  std::string procName;  // empty when called by number
  uint16_t procId = 0;
  std::vector<RpcParam> params;
};
// One RPC message may carry several calls separated by a batch flag.
base::Result<std::vector<RpcCall>> parseRpc(std::string_view payload);

struct TransRequest {
  uint16_t type = 0;  // 5 begin, 7 commit, 8 rollback, 9 save, 0 DTC address, ...
  bool beginNext = false;  // commit or rollback, then begin a new transaction
};
base::Result<TransRequest> parseTransRequest(std::string_view payload);

// Days since 0001-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// Output column types.
enum class Kind {
  kTinyInt, kSmallInt, kInt, kBigInt, kBit, kReal, kFloat, kDecimal, kNumeric, kMoney,
  kDate, kDateTime, kDateTime2,
  kNVarChar, kNChar, kVarChar, kChar, kVarBinary,
};

struct ColumnInfo {
  std::string name;
  Kind kind = Kind::kNVarChar;
  int length = 0;     // declared characters or bytes; -1 for (MAX)
  int precision = 0;  // DECIMAL/NUMERIC precision
  int scale = 0;      // DECIMAL/NUMERIC scale, DATETIME2 fractional digits
};

// Thai_CI_AS: LCID 0x041E with case, kana and width ignored; code page 874.
inline constexpr uint8_t kThaiCollation[5] = {0x1E, 0x04, 0xD0, 0x00, 0x00};

// Builds a token stream. Texts are UTF-8 and go out as UTF-16LE.
class TokenWriter {
 public:
  void envChange(uint8_t type, std::string_view newValue, std::string_view oldValue);
  void envChangeBytes(uint8_t type, std::string_view newValue, std::string_view oldValue);
  void info(int32_t number, uint8_t state, uint8_t cls, std::string_view message,
            std::string_view procName = {}, int32_t line = 1) {
    message_(0xAB, number, state, cls, message, procName, line);
  }
  void error(int32_t number, uint8_t state, uint8_t cls, std::string_view message,
             std::string_view procName = {}, int32_t line = 1) {
    message_(0xAA, number, state, cls, message, procName, line);
  }
  void loginAck(uint32_t tdsVersion);
  void colMetadata(const std::vector<ColumnInfo>& cols);
  // A ROW token whose column values are already encoded.
  void row(std::string_view encodedValues);
  void done(uint16_t status, uint16_t curCmd, uint64_t rowCount) { done_(0xFD, status, curCmd, rowCount); }
  void doneProc(uint16_t status, uint16_t curCmd, uint64_t rowCount) { done_(0xFE, status, curCmd, rowCount); }
  void doneInProc(uint16_t status, uint16_t curCmd, uint64_t rowCount) { done_(0xFF, status, curCmd, rowCount); }
  void returnStatus(int32_t value);
  // RETURNVALUE of an INT output parameter (the handle of sp_prepexec).
  void returnValueInt(uint16_t ordinal, std::string_view name, int32_t value);

  std::string& bytes() { return buf_; }
  void clear() { buf_.clear(); }

 private:
  void message_(uint8_t token, int32_t number, uint8_t state, uint8_t cls, std::string_view message,
                std::string_view procName, int32_t line);
  void done_(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount);
  std::string buf_;
};

constexpr uint16_t kDoneFinal = 0x00;
constexpr uint16_t kDoneMore = 0x01;
constexpr uint16_t kDoneError = 0x02;
constexpr uint16_t kDoneCount = 0x10;
constexpr uint16_t kDoneAttn = 0x20;

// Little-endian appenders shared by the encoders.
void put8(std::string& b, uint8_t v);
void put16(std::string& b, uint16_t v);
void put32(std::string& b, uint32_t v);
void put64(std::string& b, uint64_t v);
// B_VARCHAR: one length byte (UTF-16 units, at most 255) and UTF-16LE text.
void putBVarchar(std::string& b, std::string_view utf8);
// US_VARCHAR: two length bytes (UTF-16 units) and UTF-16LE text.
void putUsVarchar(std::string& b, std::string_view utf8);

// Splits a message into packets of at most packetSize bytes, header included.
std::string framePackets(uint8_t type, std::string_view payload, size_t packetSize, uint16_t spid = 0);

}  // namespace devdb
