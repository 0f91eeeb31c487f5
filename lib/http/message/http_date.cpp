/*
 * Converts between Unix seconds and HTTP dates, leaving the calendar arithmetic to the day-count
 * functions of lib/base/civil.h. The parser tells the three forms apart by length and separators,
 * reads the fields with monthIndex, digits and clock, and hands them to assemble for the range
 * checks and the sum. Once a text looks like one of the first two forms, that branch gives the
 * final answer.
 */
#include "lib/http/message/http_date.h"

#include <cstdio>

#include "lib/base/civil.h"

namespace http {

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(std::string_view s) {
  for (int i = 0; i < 12; ++i)
    if (s == kMonths[i]) return i + 1;
  return 0;
}

// Signs and spaces are refused, and out is written only on success. Callers pass at most four
// characters, so v cannot overflow.
bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Second 60 is let through for leap seconds and counts as the first second of the next minute.
std::optional<int64_t> assemble(int year, int month, int day, int hh, int mm, int ss) {
  if (month < 1 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  return base::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hh * 3600 + mm * 60 + ss;
}

// The size test comes first, so the indexing and substr calls stay in range.
bool clock(std::string_view s, int& hh, int& mm, int& ss) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), hh) &&
         digits(s.substr(3, 2), mm) && digits(s.substr(6, 2), ss);
}
}  // namespace

std::string formatHttpDate(int64_t t) {
  // Rounds down for times before 1970 too, which keeps secs within 0..86399: t = -1 gives day -1
  // and second 86399, that is 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  const base::CivilDate c = base::civilFromDays(days);
  const int64_t y = c.year;
  const unsigned m = c.month, d = c.day;
  // The remainder can be negative, hence the + 7: day -1 gives (-1 + 7 + 4) % 7 = 3, Wednesday.
  int wd = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  // Such years do not fit the four digits of the template below.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[wd], d, kMonths[m - 1],
                  static_cast<long long>(y), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
  }
  // Written by hand: this runs for every file answer (Last-Modified).
  std::string out = "Thu, 01 Jan 1970 00:00:00 GMT";
  auto two = [&](size_t at, unsigned v) {
    out[at] = static_cast<char>('0' + v / 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  out.replace(0, 3, kDays[wd]);
  two(5, d);
  out.replace(8, 3, kMonths[m - 1]);
  two(12, static_cast<unsigned>(y / 100));
  two(14, static_cast<unsigned>(y % 100));
  two(17, static_cast<unsigned>(secs / 3600));
  two(20, static_cast<unsigned>(secs / 60 % 60));
  two(23, static_cast<unsigned>(secs % 60));
  return out;
}

std::optional<int64_t> parseHttpDate(std::string_view s) {
  int day, year, hh, mm, ss;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() == 29 && s[3] == ',' && s[4] == ' ' && s[7] == ' ' && s[11] == ' ' && s[16] == ' ' &&
      s[25] == ' ' && s.substr(26) == "GMT") {
    bool dayOk = false;
    for (auto n : kDays) dayOk |= s.substr(0, 3) == n;
    int month = monthIndex(s.substr(8, 3));
    if (dayOk && month && digits(s.substr(5, 2), day) && digits(s.substr(12, 4), year) &&
        clock(s.substr(17, 8), hh, mm, ss))
      return assemble(year, month, day, hh, mm, ss);
    return std::nullopt;
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  size_t comma = s.find(", ");
  // The shortest full day names have six letters, so a comma after a short name does not enter
  // this branch.
  if (comma != std::string_view::npos && comma >= 6) {
    bool dayOk = false;
    for (auto n : kLongDays) dayOk |= s.substr(0, comma) == n;
    std::string_view r = s.substr(comma + 2);
    if (dayOk && r.size() == 22 && r[2] == '-' && r[6] == '-' && r[9] == ' ' && r[18] == ' ' &&
        r.substr(19) == "GMT") {
      int month = monthIndex(r.substr(3, 3));
      // Two-digit years pivot at 70: 69 becomes 2069, 70 becomes 1970.
      int yy;
      if (month && digits(r.substr(0, 2), day) && digits(r.substr(7, 2), yy) &&
          clock(r.substr(10, 8), hh, mm, ss))
        return assemble(yy < 70 ? 2000 + yy : 1900 + yy, month, day, hh, mm, ss);
    }
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ') {
    bool dayOk = false;
    for (auto n : kDays) dayOk |= s.substr(0, 3) == n;
    int month = monthIndex(s.substr(4, 3));
    std::string_view dd = s.substr(8, 2);
    // This form pads a one-digit day with a space, which digits would refuse: " 6" is read as "6".
    if (dd[0] == ' ') dd = dd.substr(1);
    if (dayOk && month && digits(dd, day) && clock(s.substr(11, 8), hh, mm, ss) &&
        digits(s.substr(20, 4), year))
      return assemble(year, month, day, hh, mm, ss);
  }
  return std::nullopt;
}

}  // namespace http
