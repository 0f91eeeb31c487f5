#include "lib/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}
}  // namespace

std::string escapeControl(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  return out;
}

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
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(stamp);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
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
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace base
