/*
 * Turns column values into their fixed text forms and converts between UTF-8 and UTF-16. Both
 * float functions leave the choice of digits to std::to_chars and share layoutFloat for the
 * layout. Times of day and offset time stamps are taken apart by small readers that move a common
 * position forward, are accepted only if that position reaches the end of the text, and are then
 * written by formatTimestamp. Malformed values become kBadValue errors that quote the input, while
 * malformed Unicode is replaced or escaped and never fails. Nothing is remembered between calls.
 */
#include "lib/sql/text.h"

#include "lib/base/civil.h"
#include "lib/base/utf8.h"
#include "lib/sql/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sql {
namespace {

// Lays out the shortest scientific form that std::to_chars gives
// ("-1.234567e+06") by the rule of formatFloat64.
std::string layoutFloat(std::string_view sci) {
  // The sign is set aside so that only digits are counted below: "-1.234567e+06" gives sign "-",
  // digits "1234567" and exponent 6.
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  // Infinity and NaN come as words without an exponent and must leave here, or their letters would
  // be taken for digits. The sign of a NaN is dropped.
  if (sci == "inf") return sign.empty() ? "+Inf" : "-Inf";
  if (sci == "nan") return "NaN";
  size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // atoi needs a terminated string, hence the copy; it reads "+06" as 6 and "-05" as -5.
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int mag = std::abs(exp);
    // One-digit exponents are padded to two; longer ones such as 308 stay as they are.
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  // 0.00012 arrives as digits "12" with exponent -4, so three zeros go between the point and the
  // digits.
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  size_t intLen = static_cast<size_t>(exp) + 1;
  // 100 arrives as the digit "1" with exponent 2: three places before the point, two of them
  // filled with zeros.
  if (digits.size() <= intLen) return sign + digits + std::string(intLen - digits.size(), '0');
  // 3.14 arrives as "314" with exponent 0, so the point goes after the first digit.
  return sign + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
bool readNumber(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (!isDigit(c)) return false;
    out = out * 10 + (c - '0');
  }
  // Moved only when all digits were read. On failure pos is still at the start of the number,
  // though out may hold a part of it.
  pos += count;
  return true;
}

// Leaves pos alone on a mismatch, so a caller can try another character at the same place, as
// formatOffsetTimestamp does with ' ' and 'T'.
bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "hh:mm:ss[.fffffff]" at pos.
bool readClock(std::string_view s, size_t& pos, int& h, int& m, int& sec, uint32_t& nanos) {
  if (!readNumber(s, pos, 2, h) || !expect(s, pos, ':') || !readNumber(s, pos, 2, m) ||
      !expect(s, pos, ':') || !readNumber(s, pos, 2, sec)) {
    return false;
  }
  nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Nanoseconds that one unit of the first fraction digit is worth. ".123" adds 100000000,
    // 20000000 and 3000000. After nine digits the scale is 0, so further digits are read but add
    // nothing.
    uint32_t scale = 100000000;
    size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) {
      nanos += static_cast<uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point has to be followed by at least one digit.
    if (pos == start) return false;
  }
  // Checked last, so the outputs are already filled when this returns false. Second 60 is refused.
  return h < 24 && m < 60 && sec < 60;
}

}  // namespace

std::string formatFloat64(double value) {
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back as the same value. The
  // longest doubles, such as -1.7976931348623157e+308, take 24 characters, so the buffer has room
  // and the error code is not consulted.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layoutFloat(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

std::string formatFloat32(float value) {
  char buf[64];
  // The argument must stay a float: widened to double, 3.14f would show the extra digits of
  // 3.140000104904175.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layoutFloat(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

base::Result<std::string> formatDecimal(std::string_view text, int scale) {
  // Quotes the text as received, before spaces and sign are taken off.
  auto bad = [&] { return base::makeError("sql: malformed decimal value \"" + std::string(text) + "\"", make_error_code(Errc::kBadValue)); };
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view intPart = s.substr(0, dot);
  std::string_view fracPart = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // One side of the point may be empty, as in ".5" or "5.", but not both. This also refuses an
  // empty text and a lone sign.
  if (intPart.empty() && fracPart.empty()) return bad();
  for (char c : intPart) {
    if (!isDigit(c)) return bad();
  }
  // The split was made at the first point, so a second one ends up in the fraction and is refused
  // here.
  for (char c : fracPart) {
    if (!isDigit(c)) return bad();
  }
  while (intPart.size() > 1 && intPart.front() == '0') intPart.remove_prefix(1);
  // The fraction to the scale: padded with zeros, or cut where only zeros
  // would go (digits beyond the scale that are not zeros are kept).
  const size_t want = scale > 0 ? static_cast<size_t>(scale) : 0;
  size_t pad = 0;
  // With scale 4, "12.5" is padded by three zeros. With scale 2, "123.4500" is cut to "45" after
  // the point, while "1.235" keeps its third digit.
  if (fracPart.size() < want) {
    pad = want - fracPart.size();
  } else if (fracPart.size() > want && fracPart.find_first_not_of('0', want) == std::string_view::npos) {
    fracPart = fracPart.substr(0, want);
  }
  // An empty part counts as zero. The result suppresses the minus sign, so "-0.00" is written
  // "0.00".
  const bool zero = intPart.find_first_not_of('0') == std::string_view::npos &&
                    fracPart.find_first_not_of('0') == std::string_view::npos;
  std::string out;
  // Room for a sign, an added leading zero and the point besides the digits.
  out.reserve(2 + intPart.size() + fracPart.size() + pad + 1);
  if (negative && !zero) out += '-';
  if (intPart.empty()) out += '0'; else out += intPart;
  // With scale 0 and no fraction there is no point either: "12" stays "12".
  if (!fracPart.empty() || pad > 0) {
    out += '.';
    out += fracPart;
    out.append(pad, '0');
  }
  return out;
}

std::string formatTimestamp(int year, int month, int day, int hour, int minute, int second,
                            uint32_t nanos) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  std::string out = buf;
  if (nanos != 0) {
    // Expects nanos below 1000000000, which fits nine digits. The leading zeros are needed to keep
    // the value, and since nanos is not 0 the loop below stops at a non-zero digit before it
    // reaches the point.
    std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += 'Z';
  return out;
}

base::Result<std::string> formatTimeOfDay(std::string_view text) {
  size_t pos = 0;
  int h, m, s;
  uint32_t nanos;
  // Text left over after the clock, such as an offset, makes the value malformed.
  if (!readClock(text, pos, h, m, s, nanos) || pos != text.size()) {
    return base::makeError("sql: malformed time value \"" + std::string(text) + "\"", make_error_code(Errc::kBadValue));
  }
  return formatTimestamp(1, 1, 1, h, m, s, nanos);
}

base::Result<std::string> formatOffsetTimestamp(std::string_view text) {
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
  uint32_t nanos = 0;
  bool ok = readNumber(text, pos, 4, y) && expect(text, pos, '-') && readNumber(text, pos, 2, mo) &&
            expect(text, pos, '-') && readNumber(text, pos, 2, d) &&
            (expect(text, pos, ' ') || expect(text, pos, 'T')) &&
            readClock(text, pos, h, mi, s, nanos);
  int sign = 1;
  if (ok) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // The offset is optional: after a Z, or with nothing more to read, oh and om stay 0 and the
    // time is taken as UTC.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      ok = readNumber(text, pos, 2, oh) && expect(text, pos, ':') && readNumber(text, pos, 2, om);
    } else if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    }
    ok = ok && pos == text.size() && mo >= 1 && mo <= 12 && d >= 1 && d <= 31;
  }
  if (!ok) return base::makeError("sql: malformed time stamp \"" + std::string(text) + "\"", make_error_code(Errc::kBadValue));
  // Local time is UTC plus the offset, so the offset is subtracted. Everything is counted in
  // minutes, so the date moves along and seconds and nanos stay untouched. 01:04 at +07:00 is 64 -
  // 420 = -356 minutes from that day's start, which is 18:04 the day before.
  int64_t minutes = base::daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 1440 +
                    h * 60 + mi - sign * (oh * 60 + om);
  // Integer division cuts towards zero, but days before day 0 must round down so that rest stays
  // between 0 and 1439. For -1 minute this gives day -1 and rest 1439, that is 23:59.
  int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  int64_t rest = minutes - days * 1440;
  const base::CivilDate c = base::civilFromDays(days);
  return formatTimestamp(static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day), static_cast<int>(rest / 60), static_cast<int>(rest % 60), s,
                         nanos);
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate counts only with a low one right behind it. If that is missing, just this
      // unit is replaced and the next one is examined on its own.
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        uint32_t lo = text[++i];
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        base::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      } else {
        base::appendUtf8(out, 0xFFFD);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      base::appendUtf8(out, 0xFFFD);
    } else {
      base::appendUtf8(out, u);
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  utf8ToUtf16(text, out);
  return out;
}

void utf8ToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  // Enough for any input: a sequence of one to three bytes gives one unit, one of four bytes gives
  // two, and a bad byte gives one.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = base::decodeUtf8(text, i, cp);
    // Length 0 is treated as a malformed byte. Stepping over exactly one byte keeps the loop
    // moving and lets decoding resume at the next.
    if (len == 0) cp = 0xFFFD, len = 1;
    i += len;
    if (cp >= 0x10000) {
      // The way back from the pair in utf16ToUtf8: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and whose lower ten give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

std::string goQuote(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t len = base::decodeUtf8(text, i, cp);
    if (len == 0) {
      // Unsigned, because a negative char would shift to a negative index into hex.
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      i += 1;
      continue;
    }
    i += len;
    // The continue in each case goes on with the for loop, past the code below the switch; i has
    // already been moved.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // Control characters with a short escape are gone by now. The rest are at most 0x7F, so two
    // hex digits hold them.
    if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      out += hex[cp >> 4];
      out += hex[cp & 15];
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
               (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x200B && cp <= 0x200F)) {
      // Invisible and control characters are spelled out.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      base::appendUtf8(out, static_cast<uint32_t>(cp));
    }
  }
  out += '"';
  return out;
}

std::string nullScanError(size_t index, std::string_view name) {
  // The name goes through goQuote so that a quote or line break in it cannot blur where the name
  // ends.
  return "sql: Scan error on column index " + std::to_string(index) + ", name " + goQuote(name) +
         ": converting NULL to string is unsupported";
}

}  // namespace sql
