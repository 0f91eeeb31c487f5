/*
 * Decodes the request messages of the TDS protocol and builds the bytes of the replies. The
 * parsers walk a payload with Reader, a cursor whose failure is sticky: after a short read, later
 * reads return zero or empty, so several fields can be read before one failed() check. RPC values
 * pass through readParamValue, which turns the wire types into a Value holding null, integer,
 * real, text or blob. In the other direction TokenWriter appends tokens to buf_ in call order, so
 * column metadata has to be written before the rows it describes. framePackets cuts a finished
 * payload into packets with headers.
 */
#include "tools/devdb/tds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/devdb/text.h"

namespace devdb {

using base::makeError;

// ---------------------------------------------------------------- Reader

uint8_t Reader::u8() {
  // Zero is both a valid byte and the failure result, so callers that care must ask failed().
  auto b = bytes(1);
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}
uint16_t Reader::u16() {
  auto b = bytes(2);
  if (b.size() < 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
}
uint16_t Reader::u16be() {
  auto b = bytes(2);
  if (b.size() < 2) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(b[0]) << 8) | static_cast<uint8_t>(b[1]));
}
uint32_t Reader::u32() {
  auto b = bytes(4);
  uint32_t v = 0;
  // Runs from the last byte to the first, which makes the value little-endian: 01 02 00 00 gives
  // 0x201. A failed read leaves b empty and the result 0.
  for (size_t k = b.size(); k-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[k]);
  return v;
}
uint64_t Reader::u64() {
  auto b = bytes(8);
  uint64_t v = 0;
  for (size_t k = b.size(); k-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[k]);
  return v;
}
std::string_view Reader::bytes(size_t n) {
  // Comparing n with the bytes left, not pos_ + n with the size, cannot overflow however large a
  // length the message claims. pos_ stays where it was on failure.
  if (failed_ || n > d_.size() - pos_) {
    failed_ = true;
    return {};
  }
  // The result is a view, not a copy, so the payload must outlive what is read from it.
  auto v = d_.substr(pos_, n);
  pos_ += n;
  return v;
}

// ---------------------------------------------------------------- appenders

void put8(std::string& b, uint8_t v) { b += static_cast<char>(v); }
// Low byte first, as in the other putN helpers; the big-endian fields in packet headers and
// PRELOGIN are written by hand instead.
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void put32(std::string& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put64(std::string& b, uint64_t v) {
  for (int k = 0; k < 8; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
}
void putBVarchar(std::string& b, std::string_view utf8) {
  std::string u = utf8ToUtf16le(utf8);
  // The one-byte prefix counts UTF-16 units, not bytes, so longer text is cut to 255 units (510
  // bytes) to keep count and data in step. "DEVDB" becomes a 5 followed by 10 bytes.
  if (u.size() > 255 * 2) u.resize(255 * 2);
  put8(b, static_cast<uint8_t>(u.size() / 2));
  b += u;
}
void putUsVarchar(std::string& b, std::string_view utf8) {
  std::string u = utf8ToUtf16le(utf8);
  // Same rule with a 16-bit count: at most 65535 units are kept.
  if (u.size() > 65535 * 2) u.resize(65535 * 2);
  put16(b, static_cast<uint16_t>(u.size() / 2));
  b += u;
}

std::string framePackets(uint8_t type, std::string_view payload, size_t packetSize, uint16_t spid) {
  // The lower bound keeps the chunk size positive, and the upper one keeps the packet length
  // within its 16-bit header field.
  if (packetSize < 512) packetSize = 512;
  if (packetSize > 32767) packetSize = 32767;
  const size_t chunk = packetSize - kHeaderSize;
  std::string out;
  out.reserve(payload.size() + (payload.size() / chunk + 1) * kHeaderSize);
  size_t pos = 0;
  uint8_t id = 1;
  // The body runs at least once, so an empty payload still yields one header-only packet carrying
  // the end-of-message status.
  do {
    size_t n = std::min(chunk, payload.size() - pos);
    // Testing the end position rather than a short chunk means a payload of exactly two chunks
    // gives two packets, with no empty third one.
    bool last = pos + n == payload.size();
    out += static_cast<char>(type);
    out += static_cast<char>(last ? kStatusEom : 0);
    // The length covers the header as well as the data, and it is sent high byte first.
    uint16_t len = static_cast<uint16_t>(n + kHeaderSize);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(spid >> 8);
    out += static_cast<char>(spid & 0xFF);
    // The packet number starts at 1 and wraps from 255 to 0 in its single byte.
    out += static_cast<char>(id++);
    out += '\0';
    out.append(payload.substr(pos, n));
    pos += n;
  } while (pos < payload.size());
  return out;
}

// ---------------------------------------------------------------- PRELOGIN

base::Result<Prelogin> parsePrelogin(std::string_view payload) {
  Prelogin p;
  Reader r(payload);
  // Limits the work on a malformed list: the terminator has to be among the first 64 tokens, which
  // leaves room for 63 options.
  for (int guard = 0; guard < 64; ++guard) {
    uint8_t token = r.u8();
    if (r.failed()) return makeError("PRELOGIN: option list not terminated");
    // Options that never appeared leave their defaults in p.
    if (token == 0xFF) return p;
    uint16_t offset = r.u16be();
    uint16_t length = r.u16be();
    if (r.failed()) return makeError("PRELOGIN: truncated option");
    // Offsets count from the start of the payload, not from the option list, so the check is
    // against the whole size.
    if (static_cast<size_t>(offset) + length > payload.size()) return makeError("PRELOGIN: option outside the message");
    // The length test together with the bounds check above guarantees that payload[offset] exists.
    // If the option is repeated, the last one wins.
    if (token == 0x01 && length >= 1) p.encryption = static_cast<uint8_t>(payload[offset]);
  }
  return makeError("PRELOGIN: too many options");
}

std::string preloginReply() {
  // Options VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, then the data.
  struct Opt { uint8_t token; std::string data; };
  // The explicit sizes are needed because the literals contain zero bytes; without them "\x00"
  // would become an empty string.
  const Opt opts[] = {
      {0x00, std::string("\x10\x00\x07\xD0\x00\x00", 6)},  // 16.0.2000
      {0x01, std::string("\x02", 1)},                      // ENCRYPT_NOT_SUP
      {0x02, std::string("\x00", 1)},
      {0x03, std::string()},
      {0x04, std::string("\x00", 1)},
  };
  const size_t n = sizeof(opts) / sizeof(opts[0]);
  std::string head, data;
  // Data starts after five bytes per option (token, offset, length) and one terminator: 5 * 5 + 1
  // = 26. VERSION is thus at 26, ENCRYPTION at 32 and INSTOPT at 33, while the empty THREADID and
  // MARS both get 34.
  size_t offset = n * 5 + 1;
  for (const auto& o : opts) {
    // The offset uses the size of data before this option's bytes are appended, so the append must
    // stay last in the loop.
    head += static_cast<char>(o.token);
    head += static_cast<char>((offset + data.size()) >> 8);
    head += static_cast<char>((offset + data.size()) & 0xFF);
    head += static_cast<char>(o.data.size() >> 8);
    head += static_cast<char>(o.data.size() & 0xFF);
    data += o.data;
  }
  head += '\xFF';
  return head + data;
}

// ---------------------------------------------------------------- LOGIN7

base::Result<Login7> parseLogin7(std::string_view payload) {
  Reader r(payload);
  Login7 l;
  // The declared message length, which includes these four bytes themselves.
  uint32_t length = r.u32();
  l.tdsVersion = r.u32();
  l.packetSize = r.u32();
  r.skip(4 + 4 + 4);  // client program version, PID, connection id
  l.optionFlags1 = r.u8();
  l.optionFlags2 = r.u8();
  l.typeFlags = r.u8();
  l.optionFlags3 = r.u8();
  r.skip(4 + 4);  // time zone, LCID
  // 36 is the size of the fixed part read so far, so a smaller length could not even cover the
  // fields above.
  if (r.failed() || length < 36 || length > payload.size()) return makeError("LOGIN7: bad length");
  // From here on field offsets are checked against the declared length, so bytes after it cannot
  // be picked up as field text.
  payload = payload.substr(0, length);
  // The order is that of the offset table in the message. The null entry is a slot that must still
  // be read, or the fields after it would take the wrong offsets.
  std::string* fields[] = {&l.hostName, &l.userName, &l.password, &l.appName, &l.serverName,
                           nullptr,     &l.libraryName, &l.language, &l.database};
  for (std::string* f : fields) {
    uint16_t off = r.u16();
    uint16_t cch = r.u16();
    if (r.failed()) return makeError("LOGIN7: truncated offset table");
    // An empty field is skipped before its offset is checked, so a meaningless offset does no harm
    // and the string stays as it was.
    if (!f || cch == 0) continue;
    // cch counts UTF-16 units while off counts bytes from the message start: offset 94 with 5
    // units covers bytes 94 to 103.
    if (static_cast<size_t>(off) + 2u * cch > payload.size()) return makeError("LOGIN7: field outside the message");
    std::string raw(payload.substr(off, 2u * cch));
    if (f == &l.password) {
      // Each password byte is stored with its nibbles swapped and XORed with 0xA5.
      for (char& c : raw) {
        // Undoes the XOR first and the swap second, the reverse of the encoding order. The letter
        // a (0x61) arrives as 0xB3: 0xB3 ^ 0xA5 is 0x16, which swaps back to 0x61. This has to
        // happen on the raw bytes, before the UTF-16 conversion.
        uint8_t b = static_cast<uint8_t>(c) ^ 0xA5;
        c = static_cast<char>(((b << 4) & 0xF0) | (b >> 4));
      }
    }
    *f = utf16leToUtf8(raw);
  }
  return l;
}

// ---------------------------------------------------------------- requests

base::Status skipAllHeaders(Reader& r) {
  uint32_t total = r.u32();
  if (r.failed()) return makeError("truncated request");
  // Without ALL_HEADERS the first four bytes are already the request body;
  // a real header block is at least its own length field and fits.
  if (total < 4 || total - 4 > r.remaining()) return makeError("no headers");
  // total includes the four bytes already read, so a block of 22 leaves 18 to skip.
  r.skip(total - 4);
  return base::Status::success();
}

// Returns where the request body starts, or 0 when no plausible header block is found. A batch
// beginning with "SE" in UTF-16 reads as a total of 0x00450053 (4522067), which exceeds the bytes
// left in any smaller message, so the text is taken from its first byte.
static size_t afterHeaders(std::string_view payload) {
  Reader r(payload);
  if (skipAllHeaders(r)) return r.pos();
  return 0;
}

base::Result<std::string> parseSqlBatch(std::string_view payload) {
  // The offset never exceeds the payload size, so substr cannot throw, even on an empty payload.
  return utf16leToUtf8(payload.substr(afterHeaders(payload)));
}

base::Result<TransRequest> parseTransRequest(std::string_view payload) {
  Reader r(payload.substr(afterHeaders(payload)));
  TransRequest t;
  t.type = r.u16();
  if (r.failed()) return makeError("truncated transaction request");
  // The other request types stop after the type here, and beginNext keeps its default.
  if (t.type == 7 || t.type == 8) {
    uint8_t n = r.u8();
    // The name length counts UTF-16 units, hence the doubling.
    r.skip(2u * n);  // transaction name
    t.beginNext = r.u8() & 1;
    // A message that ends before the flag byte is accepted and counts as not starting a new
    // transaction.
    if (r.failed()) t.beginNext = false;
  }
  return t;
}

// Days since 0001-01-01 (day 0) of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula serve all months.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down instead of towards zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March = 0, and (153 * month + 2) / 5 gives the days before a month: 0
  // for March, 31 for April, 61 for May. For 1900-01-01 the year is 1899, the month 10 and the day
  // of year 306, and the function ends up returning 693595.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + static_cast<int64_t>(doe) - 719468;
  return unixDays + 719162;  // 0001-01-01 is 719162 days before 1970-01-01
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of daysFromCivil. The two shifts add 306 in total, moving day 0 from 0001-01-01 to
  // 0000-03-01, where an era begins.
  z -= 719162;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
  // 146096, in year 399 instead of spilling into year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the year before, so they get their calendar year back.
  y += m <= 2;
}

namespace {

std::string formatDate(int64_t days) {
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// A time of day in units of 10^-scale seconds.
std::string formatTime(uint64_t units, int scale) {
  // With scale 3, 45296789 units split into 45296 seconds and a fraction of 789, giving
  // 12:34:56.789.
  uint64_t div = 1;
  for (int k = 0; k < scale; ++k) div *= 10;
  uint64_t secs = units / div;
  uint64_t frac = units % div;
  char buf[32];
  // Hours wrap at 24, so a time beyond one day does not carry into a date printed beside it.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(secs / 3600 % 24),
                static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60));
  std::string out = buf;
  if (scale > 0) {
    std::string f = std::to_string(frac);
    // Leading zeros must be restored because to_string drops them: a fraction of 5 at scale 3 has
    // to read .005, not .5.
    out += "." + std::string(f.size() < static_cast<size_t>(scale) ? scale - f.size() : 0, '0') + f;
  }
  return out;
}

// Little-endian for any width up to eight bytes; an empty view gives 0.
uint64_t readUInt(std::string_view b) {
  uint64_t v = 0;
  for (size_t k = b.size(); k-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[k]);
  return v;
}

// The smallest width that can hold a whole day: at scale 2 a day is 8640000 units, which fits
// three bytes, and at scale 4 it is 864000000, which fits four.
int timeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

std::string decodeChars(std::string_view raw, const uint8_t coll[5]) {
  uint32_t info = coll[0] | (coll[1] << 8) | (coll[2] << 16) | (static_cast<uint32_t>(coll[3]) << 24);
  // The low 20 bits of the collation hold the locale, and bit 26 marks UTF-8. The UTF-8 bit is
  // tested first, so it overrides the locale; any locale other than 0x041E is read as
  // Windows-1252.
  uint32_t lcid = info & 0xFFFFF;
  bool utf8 = (info >> 26) & 1;
  if (utf8) return std::string(raw);
  if (lcid == 0x041E) return cp874ToUtf8(raw);
  return cp1252ToUtf8(raw);
}

// The digits are produced by hand because std::to_string has no 128-bit overload. Zero padding
// guarantees a digit before the point: magnitude 5 at scale 2 becomes "005" and then "0.05".
std::string decimalText(bool positive, unsigned __int128 mag, int scale) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag != 0);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  return positive ? digits : "-" + digits;
}

void setText(Value& v, std::string s) {
  v.type = Value::Type::kText;
  v.s = std::move(s);
}
void setInt(Value& v, int64_t i) {
  v.type = Value::Type::kInt;
  v.i = i;
}
void setReal(Value& v, double d) {
  v.type = Value::Type::kReal;
  v.d = d;
}

// Reads a PLP (partially length-prefixed) value: total length, then chunks
// until an empty one.
bool readPlp(Reader& r, Value& v, bool& isNull, std::string& raw) {
  uint64_t total = r.u64();
  if (r.failed()) return false;
  // All ones means null, and no chunks follow it. Any other total is not used: the chunks alone
  // decide how long the value is.
  if (total == ~0ull) {
    isNull = true;
    return true;
  }
  // Caps the number of chunk reads, so a stream of tiny chunks cannot keep the loop going without
  // end.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    uint32_t n = r.u32();
    if (r.failed()) return false;
    if (n == 0) return true;
    auto chunk = r.bytes(n);
    if (r.failed()) return false;
    raw.append(chunk);
  }
  return false;
}

// Reads one RPC parameter's TYPE_INFO and value.
bool readParamValue(Reader& r, Value& v, std::string& err) {
  // Returning false with err empty means the input ran out, and parseRpc then supplies its own
  // wording. Other failures set err.
  uint8_t type = r.u8();
  if (r.failed()) return false;
  if (type == 0x1F) return true;  // NULLTYPE
  // Fixed-length types.
  int fixedLen = 0;
  // A type not listed here leaves fixedLen at 0, which sends it to the second switch, where the
  // length comes from the message.
  switch (type) {
    case 0x30: fixedLen = 1; break;  // INT1
    case 0x32: fixedLen = 1; break;  // BIT
    case 0x34: fixedLen = 2; break;  // INT2
    case 0x38: fixedLen = 4; break;  // INT4
    case 0x7F: fixedLen = 8; break;  // INT8
    case 0x3B: fixedLen = 4; break;  // FLT4
    case 0x3E: fixedLen = 8; break;  // FLT8
    case 0x3C: fixedLen = 8; break;  // MONEY
    case 0x7A: fixedLen = 4; break;  // MONEY4
    case 0x3D: fixedLen = 8; break;  // DATETIME
    case 0x3A: fixedLen = 4; break;  // DATETIM4
    default: break;
  }
  // Nullable types are mapped onto their fixed-length counterpart, so one decoder below serves
  // both: an INTN of length 4 is handled as INT4.
  uint8_t base = type;
  std::string_view data;
  bool isNull = false;
  int scale = 0;
  uint8_t coll[5] = {0x1E, 0x04, 0, 0, 0};
  if (fixedLen) {
    data = r.bytes(fixedLen);
  } else {
    switch (type) {
      case 0x26: case 0x68: case 0x6D: case 0x6E: case 0x6F: case 0x24: {  // INTN BITN FLTN MONEYN DATETIMN GUID
        r.u8();  // maximum length
        uint8_t n = r.u8();
        // Length zero is how these types express null; reading zero bytes does not mark the reader
        // as failed.
        if (n == 0) isNull = true;
        data = r.bytes(n);
        base = type == 0x26   ? (n == 1 ? 0x30 : n == 2 ? 0x34 : n == 4 ? 0x38 : 0x7F)
               : type == 0x68 ? 0x32
               : type == 0x6D ? (n == 4 ? 0x3B : 0x3E)
               : type == 0x6E ? (n == 4 ? 0x7A : 0x3C)
               : type == 0x6F ? (n == 4 ? 0x3A : 0x3D)
                              : 0x24;
        // These checks come before decoding because the decoders index and copy fixed sizes. Each
        // return uses the comma operator to set err and yield false.
        if (!isNull && type == 0x26 && n != 1 && n != 2 && n != 4 && n != 8) return err = "bad integer length", false;
        if (!isNull && type == 0x6D && n != 4 && n != 8) return err = "bad float length", false;
        if (!isNull && (type == 0x6E || type == 0x6F) && n != 4 && n != 8) return err = "bad length", false;
        if (!isNull && type == 0x24 && n != 16) return err = "bad GUID length", false;
        if (!isNull && type == 0x68 && n != 1) return err = "bad bit length", false;
        break;
      }
      case 0x6A: case 0x6C: case 0x37: case 0x3F: {  // DECIMALN NUMERICN DECIMAL NUMERIC
        r.u8();
        r.u8();  // precision
        scale = r.u8();
        uint8_t n = r.u8();
        if (n == 0) isNull = true;
        data = r.bytes(n);
        // One sign byte plus at most 16 magnitude bytes, which is what the 128-bit accumulator can
        // hold.
        if (!isNull && (n < 2 || n > 17 || scale > 38)) return err = "bad decimal", false;
        base = 0x6A;
        break;
      }
      // Unlike the other nullable types, this one has no maximum length before the actual length.
      case 0x28: {  // DATEN
        uint8_t n = r.u8();
        if (n == 0) isNull = true;
        else if (n != 3) return err = "bad date length", false;
        data = r.bytes(n);
        break;
      }
      case 0x29: case 0x2A: case 0x2B: {  // TIMEN DATETIME2N DATETIMEOFFSETN
        scale = r.u8();
        if (scale > 7) return err = "bad time scale", false;
        uint8_t n = r.u8();
        if (n == 0) isNull = true;
        // Time bytes, plus three for a date and two for an offset: at scale 7 that is 5 for TIMEN,
        // 8 for DATETIME2N and 10 for DATETIMEOFFSETN.
        int want = timeBytes(scale) + (type == 0x29 ? 0 : 3) + (type == 0x2B ? 2 : 0);
        if (!isNull && n != want) return err = "bad time length", false;
        data = r.bytes(n);
        break;
      }
      case 0xA7: case 0xAF: case 0xE7: case 0xEF: case 0xA5: case 0xAD: {  // big char, nchar, binary
        uint16_t maxLen = r.u16();
        // Binary types carry no collation, so reading five bytes for them would shift everything
        // that follows.
        if (type != 0xA5 && type != 0xAD) {
          auto c = r.bytes(5);
          if (c.size() == 5) std::memcpy(coll, c.data(), 5);
        }
        std::string raw;
        // A maximum length of 0xFFFF announces the chunked form; otherwise a 16-bit length
        // follows, where 0xFFFF means null.
        if (maxLen == 0xFFFF) {
          if (!readPlp(r, v, isNull, raw)) return err = "truncated value", false;
        } else {
          uint16_t n = r.u16();
          if (n == 0xFFFF) isNull = true;
          else raw = std::string(r.bytes(n));
        }
        if (r.failed()) return false;
        if (isNull) return true;
        // The N types are UTF-16 whatever their collation says; it matters for the single-byte
        // types alone.
        if (type == 0xE7 || type == 0xEF) setText(v, utf16leToUtf8(raw));
        else if (type == 0xA7 || type == 0xAF) setText(v, decodeChars(raw, coll));
        else {
          v.type = Value::Type::kBlob;
          v.s = std::move(raw);
        }
        return true;
      }
      case 0x23: case 0x63: case 0x22: {  // TEXT NTEXT IMAGE
        r.u32();  // maximum length
        if (type != 0x22) {
          auto c = r.bytes(5);
          if (c.size() == 5) std::memcpy(coll, c.data(), 5);
        }
        uint32_t n = r.u32();
        if (r.failed()) return false;
        // In this family null is an all-ones 32-bit length, so length zero is a real empty value.
        if (n == 0xFFFFFFFF) return true;
        auto raw = r.bytes(n);
        if (r.failed()) return false;
        if (type == 0x63) setText(v, utf16leToUtf8(raw));
        else if (type == 0x23) setText(v, decodeChars(raw, coll));
        else {
          v.type = Value::Type::kBlob;
          v.s = std::string(raw);
        }
        return true;
      }
      case 0x27: case 0x2F: case 0x25: case 0x2D: {  // old VARCHAR CHAR VARBINARY BINARY
        r.u8();
        uint8_t n = r.u8();
        auto raw = r.bytes(n);
        if (r.failed()) return false;
        if (type == 0x25 || type == 0x2D) {
          v.type = Value::Type::kBlob;
          v.s = std::string(raw);
        } else {
          setText(v, cp1252ToUtf8(raw));
        }
        return true;
      }
      default:
        err = "unsupported parameter type 0x";
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", type);
        err += hex;
        return false;
    }
  }
  // The last truncation check before decoding. Past it, data has its full expected length, and the
  // indexing below relies on that.
  if (r.failed()) return false;
  if (isNull) {
    v.type = Value::Type::kNull;
    return true;
  }
  switch (base) {
    // INT1 is unsigned, 0 to 255. The wider integers are narrowed to their own signed type first
    // so that the sign survives: FF FF as INT2 gives -1, not 65535.
    case 0x30: setInt(v, static_cast<uint8_t>(data[0])); break;
    case 0x32: setInt(v, data[0] != 0); break;
    case 0x34: setInt(v, static_cast<int16_t>(readUInt(data))); break;
    case 0x38: setInt(v, static_cast<int32_t>(readUInt(data))); break;
    case 0x7F: setInt(v, static_cast<int64_t>(readUInt(data))); break;
    case 0x3B: {
      // Building the bits with readUInt and copying them keeps the result independent of the
      // host's byte order.
      uint32_t bits = static_cast<uint32_t>(readUInt(data));
      float f;
      std::memcpy(&f, &bits, 4);
      setReal(v, f);
      break;
    }
    case 0x3E: {
      uint64_t bits = readUInt(data);
      double d;
      std::memcpy(&d, &bits, 8);
      setReal(v, d);
      break;
    }
    case 0x3C: {
      // The high half comes first, though each half is little-endian itself. The unit is 1/10000:
      // a high half of 0 and a low half of 12345 make 1.2345.
      uint64_t hi = readUInt(data.substr(0, 4)), lo = readUInt(data.substr(4, 4));
      setReal(v, static_cast<double>(static_cast<int64_t>((hi << 32) | lo)) / 10000.0);
      break;
    }
    case 0x7A: setReal(v, static_cast<int32_t>(readUInt(data)) / 10000.0); break;
    case 0x3D: {
      // The day count is signed, so dates before 1900 arrive as negative numbers.
      int32_t days = static_cast<int32_t>(readUInt(data.substr(0, 4)));
      uint64_t ticks = readUInt(data.substr(4, 4));
      // The added 1 rounds to the nearest millisecond: ticks 1, 2 and 3 give 3, 7 and 10.
      uint64_t ms = (ticks * 10 + 1) / 3;  // 1/300 s to ms, rounded
      setText(v, formatDate(days + daysFromCivil(1900, 1, 1)) + " " + formatTime(ms, 3));
      break;
    }
    case 0x3A: {
      // Two unsigned 16-bit numbers, days since 1900-01-01 and minutes since midnight: 90 minutes
      // print as 01:30:00.
      uint64_t days = readUInt(data.substr(0, 2)), mins = readUInt(data.substr(2, 2));
      setText(v, formatDate(static_cast<int64_t>(days) + daysFromCivil(1900, 1, 1)) + " " + formatTime(mins * 60, 0));
      break;
    }
    case 0x24: {
      auto u = [&](int k) { return static_cast<uint8_t>(data[k]); };
      char buf[40];
      // The first three groups are stored little-endian and get reversed, while the last eight
      // bytes are printed in order. Stored bytes 78 56 34 12 show as 12345678.
      std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u(3), u(2),
                    u(1), u(0), u(5), u(4), u(7), u(6), u(8), u(9), u(10), u(11), u(12), u(13), u(14), u(15));
      setText(v, buf);
      break;
    }
    case 0x6A: {
      bool positive = data[0] != 0;
      unsigned __int128 mag = 0;
      // Stops before index 0, which holds the sign rather than magnitude.
      for (size_t k = data.size(); k-- > 1;) mag = (mag << 8) | static_cast<uint8_t>(data[k]);
      std::string text = decimalText(positive, mag, scale);
      // Whole numbers within the int64 range stay exact, and the limit also keeps the negation
      // from overflowing. The rest become the nearest double: 12345 at scale 2 becomes 123.45.
      if (scale == 0 && mag <= static_cast<unsigned __int128>(INT64_MAX)) setInt(v, positive ? static_cast<int64_t>(mag) : -static_cast<int64_t>(mag));
      else setReal(v, std::strtod(text.c_str(), nullptr));
      break;
    }
    case 0x28: setText(v, formatDate(static_cast<int64_t>(readUInt(data)))); break;
    case 0x29: setText(v, formatTime(readUInt(data), scale)); break;
    case 0x2A: case 0x2B: {
      int tb = timeBytes(scale);
      // The time is stored ahead of the date, but the text puts the date first.
      std::string text = formatDate(static_cast<int64_t>(readUInt(data.substr(tb, 3)))) + " " +
                         formatTime(readUInt(data.substr(0, tb)), scale);
      if (base == 0x2B) {
        int16_t off = static_cast<int16_t>(readUInt(data.substr(tb + 3, 2)));
        char buf[16];
        // The sign is printed separately because dividing -30 by 60 gives 0 and would lose it;
        // this way the text reads -00:30.
        std::snprintf(buf, sizeof buf, " %c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
        text += buf;  // the stored time is UTC; the offset is kept for reference
      }
      setText(v, text);
      break;
    }
    default: return err = "unsupported parameter type", false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<RpcCall>> parseRpc(std::string_view payload) {
  Reader r(payload.substr(afterHeaders(payload)));
  std::vector<RpcCall> calls;
  while (r.remaining() > 0) {
    if (calls.size() >= 64) return makeError("RPC: too many calls in one request");
    RpcCall call;
    uint16_t nameLen = r.u16();
    // 0xFFFF in place of a name length means the procedure is given by number.
    if (nameLen == 0xFFFF) {
      call.procId = r.u16();
    } else {
      auto raw = r.bytes(2u * nameLen);
      call.procName = utf16leToUtf8(raw);
    }
    r.u16();  // option flags
    if (r.failed()) return makeError("RPC: truncated procedure name");
    while (r.remaining() > 0) {
      // Looks ahead on a copy, because the byte is either a separator or the name length of the
      // next parameter, and in the second case it must stay unread.
      Reader peek = r;
      uint8_t next = peek.u8();
      if (next == 0x80 || next == 0xFF || next == 0xFE) {  // batch separators
        r.u8();
        break;
      }
      if (call.params.size() >= 2100) return makeError("RPC: too many parameters");
      RpcParam p;
      uint8_t n = r.u8();
      p.name = utf16leToUtf8(r.bytes(2u * n));
      uint8_t status = r.u8();
      p.output = status & 0x01;
      std::string err;
      // Parameters are numbered from 1 in the message, hence the size plus one.
      if (!readParamValue(r, p.value, err) || r.failed()) {
        return makeError("RPC: parameter " + std::to_string(call.params.size() + 1) + ": " +
                         (err.empty() ? "truncated value" : err));
      }
      call.params.push_back(std::move(p));
    }
    calls.push_back(std::move(call));
  }
  // Reached when nothing follows the headers, so a successful result holds at least one call.
  if (calls.empty()) return makeError("RPC: empty request");
  return calls;
}

// ---------------------------------------------------------------- TokenWriter

void TokenWriter::envChange(uint8_t type, std::string_view newValue, std::string_view oldValue) {
  // The token's length field precedes its content, so the body is built apart and measured first.
  // The other length-prefixed tokens below work the same way.
  std::string body;
  put8(body, type);
  putBVarchar(body, newValue);
  putBVarchar(body, oldValue);
  put8(buf_, 0xE3);
  put16(buf_, static_cast<uint16_t>(body.size()));
  buf_ += body;
}

void TokenWriter::envChangeBytes(uint8_t type, std::string_view newValue, std::string_view oldValue) {
  std::string body;
  put8(body, type);
  // Here the values are raw bytes and the prefix counts bytes, not UTF-16 units. Both values must
  // be at most 255 bytes long to match their one-byte counts.
  put8(body, static_cast<uint8_t>(newValue.size()));
  body += newValue;
  put8(body, static_cast<uint8_t>(oldValue.size()));
  body += oldValue;
  put8(buf_, 0xE3);
  put16(buf_, static_cast<uint16_t>(body.size()));
  buf_ += body;
}

void TokenWriter::message_(uint8_t token, int32_t number, uint8_t state, uint8_t cls, std::string_view message,
                           std::string_view procName, int32_t line) {
  std::string body;
  put32(body, static_cast<uint32_t>(number));
  put8(body, state);
  put8(body, cls);
  // The cut is made in UTF-8 bytes and leaves room for the other fields within the token's 16-bit
  // length.
  putUsVarchar(body, message.substr(0, 4000));
  putBVarchar(body, "DEVDB");
  putBVarchar(body, procName);
  put32(body, static_cast<uint32_t>(line));
  put8(buf_, token);
  put16(buf_, static_cast<uint16_t>(body.size()));
  buf_ += body;
}

void TokenWriter::loginAck(uint32_t tdsVersion) {
  std::string body;
  put8(body, 1);  // T-SQL interface
  // The version goes out high byte first, the reverse of put32: 0x74000004 is sent as 74 00 00 04.
  for (int k = 3; k >= 0; --k) put8(body, static_cast<uint8_t>(tdsVersion >> (8 * k)));
  putBVarchar(body, "Microsoft SQL Server");
  // The same four version bytes that preloginReply announces, so change both together.
  body += std::string("\x10\x00\x07\xD0", 4);
  put8(buf_, 0xAD);
  put16(buf_, static_cast<uint16_t>(body.size()));
  buf_ += body;
}

static int decimalBytes(int precision) {
  // One sign byte plus 4, 8, 12 or 16 bytes of magnitude: precision 9 takes 5 bytes and precision
  // 10 takes 9.
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

void TokenWriter::colMetadata(const std::vector<ColumnInfo>& cols) {
  put8(buf_, 0x81);
  put16(buf_, static_cast<uint16_t>(cols.size()));
  for (const auto& c : cols) {
    put32(buf_, 0);       // user type
    put16(buf_, 0x0009);  // nullable, updatability unknown
    // Numbers are described by their nullable types, with the length telling the widths apart.
    // Values later passed to row must be encoded to match what is written here.
    switch (c.kind) {
      case Kind::kTinyInt: put8(buf_, 0x26); put8(buf_, 1); break;
      case Kind::kSmallInt: put8(buf_, 0x26); put8(buf_, 2); break;
      case Kind::kInt: put8(buf_, 0x26); put8(buf_, 4); break;
      case Kind::kBigInt: put8(buf_, 0x26); put8(buf_, 8); break;
      case Kind::kBit: put8(buf_, 0x68); put8(buf_, 1); break;
      case Kind::kReal: put8(buf_, 0x6D); put8(buf_, 4); break;
      case Kind::kFloat: put8(buf_, 0x6D); put8(buf_, 8); break;
      case Kind::kDecimal:
      case Kind::kNumeric:
        put8(buf_, c.kind == Kind::kDecimal ? 0x6A : 0x6C);
        put8(buf_, static_cast<uint8_t>(decimalBytes(c.precision)));
        put8(buf_, static_cast<uint8_t>(c.precision));
        put8(buf_, static_cast<uint8_t>(c.scale));
        break;
      case Kind::kMoney: put8(buf_, 0x6E); put8(buf_, 8); break;
      case Kind::kDate: put8(buf_, 0x28); break;
      case Kind::kDateTime: put8(buf_, 0x6F); put8(buf_, 8); break;
      case Kind::kDateTime2: put8(buf_, 0x2A); put8(buf_, static_cast<uint8_t>(c.scale)); break;
      case Kind::kNVarChar:
      case Kind::kNChar:
        put8(buf_, c.kind == Kind::kNVarChar ? 0xE7 : 0xEF);
        // A negative length selects the 0xFFFF chunked form. Otherwise the wire wants bytes while
        // the column counts characters, so a length of 50 is sent as 100.
        put16(buf_, c.length < 0 ? 0xFFFF : static_cast<uint16_t>(c.length * 2));
        buf_.append(reinterpret_cast<const char*>(kThaiCollation), 5);
        break;
      case Kind::kVarChar:
      case Kind::kChar:
        put8(buf_, c.kind == Kind::kVarChar ? 0xA7 : 0xAF);
        // No doubling here, as these types are measured in bytes.
        put16(buf_, c.length < 0 ? 0xFFFF : static_cast<uint16_t>(c.length));
        buf_.append(reinterpret_cast<const char*>(kThaiCollation), 5);
        break;
      case Kind::kVarBinary:
        put8(buf_, 0xA5);
        put16(buf_, c.length < 0 ? 0xFFFF : static_cast<uint16_t>(c.length));
        break;
    }
    putBVarchar(buf_, c.name);
  }
}

// The token has neither a length nor a column count, so the values must already be encoded in the
// order and types given to colMetadata; any mismatch misaligns all that follows.
void TokenWriter::row(std::string_view encodedValues) {
  put8(buf_, 0xD1);
  buf_ += encodedValues;
}

// Fixed layout of 13 bytes with no length field; the row count takes the full 64 bits.
void TokenWriter::done_(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount) {
  put8(buf_, token);
  put16(buf_, status);
  put16(buf_, curCmd);
  put64(buf_, rowCount);
}

void TokenWriter::returnStatus(int32_t value) {
  put8(buf_, 0x79);
  put32(buf_, static_cast<uint32_t>(value));
}

void TokenWriter::returnValueInt(uint16_t ordinal, std::string_view name, int32_t value) {
  put8(buf_, 0xAC);
  put16(buf_, ordinal);
  putBVarchar(buf_, name);
  put8(buf_, 0x01);  // output parameter
  put32(buf_, 0);    // user type
  put16(buf_, 0x0009);
  put8(buf_, 0x26);  // INTN(4)
  // The first 4 is the type's maximum length and the second the length of this value; a zero there
  // would mean null.
  put8(buf_, 4);
  put8(buf_, 4);
  put32(buf_, static_cast<uint32_t>(value));
}

}  // namespace devdb
