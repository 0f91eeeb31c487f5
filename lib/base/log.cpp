#include "lib/base/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "lib/base/local_time.h"
#include "lib/base/process_end.h"
#include "lib/base/utf8.h"

namespace base {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
LogSink& sinkSlot() {
  static LogSink s;
  return s;
}

void writeAll(const std::string& line) {
#ifdef _WIN32
  _write(2, line.data(), static_cast<unsigned>(line.size()));
#else
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
#endif
}
}  // namespace

namespace {

// Characters that terminals or viewers act on or that show nothing, so a
// line would read other than it is: C1 controls (U+009B starts an escape
// sequence), the line and paragraph separators, the bidirectional marks,
// embeddings, overrides and isolates that reorder what follows them (U+061C,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), and the invisible ones that
// make two names look alike: the soft hyphen U+00AD, the zero width space
// U+200B, the word joiner and invisible operators U+2060-U+2064, the byte
// order mark U+FEFF and the tag characters U+E0000-U+E007F.
bool actsOnTheViewer(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x200B || cp == 0x200E ||
         cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

// Whether one of the eight bytes of v is not printable ASCII (below 0x20,
// 0x7f and up) or, with backslashes escaped, a backslash: the plain runs of
// a line are passed eight bytes at a time. Exact for the question asked
// (the usual borrow trick only blurs which byte it was).
bool eightNeedALook(uint64_t v, bool backslashes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto hasZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t look = (v & kHighs) | ((v - 0x20 * kOnes) & ~v & kHighs) | hasZero(v ^ (0x7f * kOnes));
  if (backslashes) look |= hasZero(v ^ (0x5c * kOnes));
  return look != 0;
}

// escapeControl, with backslashes doubled or kept. What needs no escape is
// copied in runs (from `run` to `i`), not a byte at a time.
std::string escape(std::string_view s, bool backslashes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  size_t run = 0, i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\' && backslashes) {
        flush();
        out += '\\';
        run = i;  // the backslash itself goes with the next run
      }
      ++i;
      for (uint64_t eight; i + 8 <= s.size(); i += 8) {
        std::memcpy(&eight, s.data() + i, 8);
        if (eightNeedALook(eight, backslashes)) break;
      }
      continue;
    }
    if (c >= 0xE0 && c <= 0xEE && c != 0xE2 && c != 0xED && i + 2 < s.size()) {
      // A three-byte character that no viewer acts on (Thai among them),
      // taken without decoding: E2 and EF hold the ones that need escapes,
      // ED the surrogates.
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && (c != 0xE0 || b1 >= 0xA0)) {
        i += 3;
        // Thai letters (E0 B8 xx, E0 B9 xx) mostly follow one another.
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        while (i + 2 < s.size() && p[i] == 0xE0 && (p[i + 1] & 0xFE) == 0xB8 && (p[i + 2] & 0xC0) == 0x80) i += 3;
        continue;
      }
    }
    if (c >= 0x80) {
      char32_t cp = 0;
      if (size_t n = decodeUtf8(s, i, cp)) {
        if (actsOnTheViewer(cp)) {
          flush();
          // \uXXXX, or \UXXXXXXXX past U+FFFF.
          out += cp > 0xFFFF ? "\\U" : "\\u";
          for (int shift = cp > 0xFFFF ? 28 : 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
          run = i + n;
        }
        i += n;
        continue;
      }
      // Not UTF-8: the byte itself, so the line shows what was sent.
    }
    flush();
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    run = ++i;
  }
  flush();
  return out;
}

}  // namespace

std::string escapeControl(std::string_view s) { return escape(s, true); }

std::string boundedValue(std::string_view s) {
  if (s.size() <= kLogValueBytes) return escape(s, true);
  // Cut where a character starts, so the cut shows no broken one.
  size_t cut = kLogValueBytes;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  std::string out = escape(s.substr(0, cut), true);
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes)";
  return out;
}

std::string logValue(const EscapedText& v) { return escape(v.text, false); }

std::string formatMessage(std::string_view format, const std::string* values, size_t count) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next < count) {
      out += values[next++];
    } else {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
  }
  return out;
}

std::string formatLogLine(const std::tm& t, std::string_view message) {
  // "YYYY/MM/DD hh:mm:ss ", digit by digit: every log line comes here, and
  // snprintf cost as much as the rest of a short line. A field out of its
  // usual range takes snprintf's spelling.
  char stamp[64];
  size_t n = 0;
  const int year = t.tm_year + 1900;
  const int two[] = {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  if (year >= 0 && year <= 9999 && std::all_of(std::begin(two), std::end(two), [](int v) { return v >= 0 && v <= 99; })) {
    stamp[n++] = static_cast<char>('0' + year / 1000);
    stamp[n++] = static_cast<char>('0' + year / 100 % 10);
    stamp[n++] = static_cast<char>('0' + year / 10 % 10);
    stamp[n++] = static_cast<char>('0' + year % 10);
    const char after[] = {'/', ' ', ':', ':', ' '};
    stamp[n++] = '/';
    for (size_t i = 0; i < 5; ++i) {
      stamp[n++] = static_cast<char>('0' + two[i] / 10);
      stamp[n++] = static_cast<char>('0' + two[i] % 10);
      stamp[n++] = after[i];
    }
  } else {
    n = static_cast<size_t>(std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", year, two[0],
                                          two[1], two[2], two[3], two[4]));
  }
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n).append(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  sinkSlot() = std::move(sink);
}

void writeLogLine(std::string_view message) {
  std::string line = formatLogLine(localNow(), message);
  std::lock_guard lock(logMutex());
  if (sinkSlot())
    sinkSlot()(line);
  else
    writeAll(line);
}

void writeFatalLine(std::string_view message) {
  writeLogLine(message);
  endProcess(1);
}

}  // namespace base
