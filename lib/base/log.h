// The process log: whole lines on standard error, each prefixed with the local
// date and time ("2006/01/02 15:04:05 "). Two forms:
//   logf("Fetched %d branches for prCode %s", n, code)   -- %s, %d, %v
//   logv("Error parsing templates:", err)                -- values joined by spaces
// fatalf/fatalv write the line and end the process with status 1.
//
// Substituted values are written with control characters and backslashes
// escaped, so a user name or path taken from a request cannot forge or split
// log lines, and every line reads back to exactly what was sent; and each is
// cut to its first KiB, so a request cannot make a line of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/result.h"

namespace base {

// Text form of a value as it appears in a log line (before escaping); text
// is looked at where it lies, not copied.
inline std::string_view logText(std::string_view s) { return s; }
inline std::string_view logText(const std::string& s) { return s; }
inline std::string_view logText(const char* s) { return s ? s : ""; }
inline const std::string& logText(const Error& e) { return e.text; }
inline std::string logText(bool b) { return b ? "true" : "false"; }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string logText(T v) { return std::to_string(v); }

// Escapes bytes below 0x20 and 0x7F as \n, \r, \t or \xHH; C1 controls,
// U+2028/U+2029, the bidirectional controls and the invisible characters
// (U+00AD, U+200B, U+FEFF, the tag characters, ...) as \uXXXX, or
// \UXXXXXXXX past U+FFFF; every byte that is not part of well-formed UTF-8
// as \xHH; and the backslash itself as \\, so that every backslash written
// starts an escape: a typed "\n" reads \\n, a line break \n. Other text
// stays as it is.
std::string escapeControl(std::string_view s);

// The most bytes of one substituted value a line shows. User names, paths
// and the other values from requests have any size a request can carry (a
// 10 MB user name); a line shows the first KiB and the size.
inline constexpr size_t kLogValueBytes = 1024;

// escapeControl of s, or, when s is longer than kLogValueBytes, of its first
// kLogValueBytes (cut back to where a character starts) followed by
// "... (N bytes)", N being the size of the whole value.
std::string boundedValue(std::string_view s);

// A value that is already text in a notation where every backslash starts an
// escape, such as the JSON our encoder writes. Logged with its backslashes as
// they are, so the line shows that text exactly as it was sent; whatever else
// escapeControl escapes still is. It is logged whole: use it only for text
// whose size no request decides (the branch JSON is rows of the database).
struct EscapedText {
  std::string_view text;
};

// The text of one substituted value, escaped.
template <class T>
std::string logValue(const T& v) {
  return boundedValue(logText(v));
}
std::string logValue(const EscapedText& v);

// Fills %s, %d and %v with the given texts in order (already converted);
// "%%" is a percent sign; missing values show as "%!s(MISSING)".
std::string formatMessage(std::string_view format, const std::string* values, size_t count);

// "YYYY/MM/DD HH:MM:SS " + message + "\n" unless the message ends in one.
std::string formatLogLine(const std::tm& local, std::string_view message);

// Writes one whole line (time stamp added) in a single write, under a lock.
void writeLogLine(std::string_view message);
[[noreturn]] void writeFatalLine(std::string_view message);

// Tests may capture the log: the sink receives each finished line.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);  // empty function restores standard error

template <class... A>
void logf(std::string_view format, const A&... args) {
  std::string values[sizeof...(A) + 1] = {logValue(args)...};
  writeLogLine(formatMessage(format, values, sizeof...(A)));
}

template <class... A>
void logv(const A&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += logValue(args), first = false), ...);
  writeLogLine(out);
}

template <class... A>
[[noreturn]] void fatalf(std::string_view format, const A&... args) {
  std::string values[sizeof...(A) + 1] = {logValue(args)...};
  writeFatalLine(formatMessage(format, values, sizeof...(A)));
}

}  // namespace base
