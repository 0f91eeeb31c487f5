// The text forms of column values. Every column is read as text, and the
// forms are fixed: callers compare them, log them and put them into JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace sql {

// Shortest digits that read back to the same value; an exponent (sign and at
// least two digits) only when the decimal exponent is below -4 or 6 and up:
// 123456, 0.0001, 3.14, 1e+06, 1.234567e+06, 1.5e-05.
std::string formatFloat64(double value);
// The same for a 32-bit real: shortest digits that read back as that float.
std::string formatFloat32(float value);

// A decimal, numeric or money value as the driver wrote it ("-.5", "12.5",
// "0012.50000") brought to exactly `scale` fraction digits ("-0.5000").
// Digits beyond the scale are kept only when they are not all zeros.
base::Result<std::string> formatDecimal(std::string_view driverText, int scale);

// An RFC 3339 UTC time stamp: "2025-03-05T13:04:05.123Z"; the fraction only
// when non-zero, without trailing zeros.
std::string formatTimestamp(int year, int month, int day, int hour, int minute, int second,
                            uint32_t nanos);
// A time of day as the driver writes it ("13:04:05.1230000") on the zero
// date, 0001-01-01.
base::Result<std::string> formatTimeOfDay(std::string_view driverText);
// A time stamp with an offset ("2025-03-05 13:04:05.1230000 +07:00") moved to UTC.
base::Result<std::string> formatOffsetTimestamp(std::string_view driverText);

// UTF-16 (what ODBC's wide calls carry) to UTF-8 and back; malformed units
// become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// The same into `out`, whose room is reused.
void utf8ToUtf16(std::string_view text, std::u16string& out);

// The text in double quotes with Go-style escapes (\", \\, \n, \x00, \u0085),
// as error messages show names.
std::string goQuote(std::string_view text);

// "sql: Scan error on column index 2, name \"NICK\": converting NULL to string is unsupported"
std::string nullScanError(size_t index, std::string_view name);

}  // namespace sql
