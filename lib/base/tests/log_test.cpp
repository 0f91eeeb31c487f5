#include "lib/base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/utf8.h"

namespace base {
namespace {

// A logged value read back: every escape replaced by what it stands for.
std::string readBack(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    const char e = i + 1 < s.size() ? s[++i] : '\0';
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits && i + digits < s.size()) {
      const auto v = static_cast<char32_t>(std::stoul(std::string(s.substr(i + 1, digits)), nullptr, 16));
      if (e == 'x')
        out += static_cast<char>(v);
      else
        appendUtf8(out, v);
      i += digits;
    } else if (e == 'n' || e == 'r' || e == 't' || e == '\\') {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\';
    } else {
      ADD_FAILURE() << "not an escape at " << i << " in " << s;
      break;
    }
  }
  return out;
}

TEST(LogLine, TimeStampAndNewline) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 4;
  t.tm_sec = 9;
  struct Case {
    std::string message, line;
  } cases[] = {
      {"hello", "2025/03/05 07:04:09 hello\n"},
      {"ends in newline\n", "2025/03/05 07:04:09 ends in newline\n"},
      {"", "2025/03/05 07:04:09 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(t, c.message), c.line);

  // Years and fields beyond the usual widths are spelled as printf's %04d
  // and %02d spell them.
  struct Odd {
    int year, mon, hour;
    std::string line;
  } odd[] = {
      {999, 0, 0, "0999/01/05 00:04:09 x\n"},
      {10000, 11, 23, "10000/12/05 23:04:09 x\n"},
      {2025, 2, 100, "2025/03/05 100:04:09 x\n"},
      {2025, 2, -1, "2025/03/05 -1:04:09 x\n"},
  };
  for (const auto& c : odd) {
    t.tm_year = c.year - 1900;
    t.tm_mon = c.mon;
    t.tm_hour = c.hour;
    EXPECT_EQ(formatLogLine(t, "x"), c.line) << c.line;
  }
}

TEST(LogFormat, Placeholders) {
  std::string v[] = {"3", "13", "boom"};
  EXPECT_EQ(formatMessage("Fetched %d branches for prCode %s", v, 2), "Fetched 3 branches for prCode 13");
  EXPECT_EQ(formatMessage("a %v b", v + 2, 1), "a boom b");
  EXPECT_EQ(formatMessage("100%% %s", v, 1), "100% 3");
  EXPECT_EQ(formatMessage("%s and %s", v, 1), "3 and %!s(MISSING)");
}

TEST(LogFormat, ControlCharactersInValuesAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ไทย", "plain ไทย"},
      {"a\nb", "a\\nb"},
      {"a\r\n2026/01/01 00:00:00 forged", "a\\r\\n2026/01/01 00:00:00 forged"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"tab\there", "tab\\there"},
      // C1 controls, line separators and bidirectional controls as \uXXXX
      {"a\xc2\x9b" "31mred", "a\\u009b31mred"},
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u0080|\\u009f|\xc2\xa0"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9z", "x\\u2028y\\u2029z"},
      {"\xe2\x80\xaa" "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x81\xa9", "\\u202aa\\u202eb\\u2066c\\u2069"},
      {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5"},
      // marks and invisible characters that make a name look like another
      {"ad\xe2\x80\x8bmin", "ad\\u200bmin"},
      {"a\xe2\x80\x8e" "b\xe2\x80\x8f" "c\xd8\x9c" "d", "a\\u200eb\\u200fc\\u061cd"},
      {"\xef\xbb\xbf" "x\xc2\xad" "y\xe2\x81\xa0" "z\xe2\x81\xa4", "\\ufeffx\\u00ady\\u2060z\\u2064"},
      {"\xf3\xa0\x80\x81" "t\xf3\xa0\x81\xbf", "\\U000e0001t\\U000e007f"},
      // their neighbours are ordinary text: joiners, Arabic letters, other planes
      {"\xe2\x80\x8c\xe2\x80\x8d\xd8\x9b\xef\xbb\xbe\xf3\xa0\x82\x80\xc2\xae",
       "\xe2\x80\x8c\xe2\x80\x8d\xd8\x9b\xef\xbb\xbe\xf3\xa0\x82\x80\xc2\xae"},
      // bytes that are not UTF-8, each as \xHH
      {"a\xff" "b", "a\\xffb"},
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xe0\xb8", "\\xe0\\xb8"},
      // after a run of Thai letters, what ends the run is still looked at
      {"ไทย\xe0\xb8", "ไทย\\xe0\\xb8"},
      {"ไทย\xe0\xb8\xff", "ไทย\\xe0\\xb8\\xff"},
      {"ไทย\xc2\x9b\xe2\x80\xaeไทย", "ไทย\\u009b\\u202eไทย"},
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
      // a typed backslash is escaped too, so it never passes for an escape
      {"a\\b", "a\\\\b"},
      {"a\\nb", "a\\\\nb"},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"\\\n", "\\\\\\n"},
      {"\\x1b\x1b", "\\\\x1b\\x1b"},
      {"\\u202e\xe2\x80\xae", "\\\\u202e\\u202e"},
      {"\\\xff", "\\\\\\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControl(c.in), c.out) << c.in;
    EXPECT_EQ(readBack(c.out), c.in) << c.out;  // every line reads back to what was sent
    // The same inside long plain runs, at every offset: plain text is passed
    // eight bytes at a time, and whatever needs a look must still be seen.
    for (size_t before = 0; before <= 16; ++before) {
      const std::string a(before, 'a'), b(17, 'b');
      EXPECT_EQ(escapeControl(a + c.in + b), a + c.out + b) << before << " " << c.in;
    }
  }
}

TEST(LogFormat, LongValuesShowTheirFirstKiB) {
  // "ab" and 400 Thai characters of three bytes: the 341st would end past
  // the KiB, so the cut comes before it.
  std::string thai = "ab", thaiShown = "ab";
  for (int i = 0; i < 400; ++i) thai += "\xe0\xb9\x84";
  for (int i = 0; i < 340; ++i) thaiShown += "\xe0\xb9\x84";
  struct Case {
    std::string what, in, shown;
  } cases[] = {
      {"a KiB is whole", std::string(1024, 'a'), std::string(1024, 'a')},
      {"one byte more", std::string(1025, 'a'), std::string(1024, 'a') + "... (1025 bytes)"},
      {"10 MB", std::string(10 << 20, 'u'), std::string(1024, 'u') + "... (10485760 bytes)"},
      {"the bytes sent count, not their escapes", std::string(1024, '\n'), escapeControl(std::string(1024, '\n'))},
      {"escaped within the cut", std::string(2000, '\n'), escapeControl(std::string(1024, '\n')) + "... (2000 bytes)"},
      {"cut where a character starts", thai, thaiShown + "... (1202 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(boundedValue(c.in), c.shown) << c.what;

  std::vector<std::string> lines;
  setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  const std::string user(10 << 20, 'U');
  logf("Login attempt for user: %s", user);
  logv("Error:", Error{std::string(5000, 'e')});
  const std::string json = "[" + std::string(5000, 'j') + "]";
  logf("Sending JSON: %s", EscapedText{json});
  setLogSink({});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(20), "Login attempt for user: " + std::string(1024, 'U') + "... (10485760 bytes)\n");
  EXPECT_EQ(lines[1].substr(20), "Error: " + std::string(1024, 'e') + "... (5000 bytes)\n");
  // The branch JSON is the database's rows, not anything a request sized: whole.
  EXPECT_EQ(lines[2].substr(20), "Sending JSON: " + json + "\n");
}

TEST(Log, FormsWriteWholeLines) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  logf("Login attempt for user: %s", std::string("bob\nEVIL"));
  logv("Error parsing templates:", Error{"open x: no such file"});
  logf("Found %d", 12);
  // JSON keeps its own backslashes; what would act on a viewer is escaped still.
  logf("Sending JSON: %s", EscapedText{"[\"a\\\\b\\n\\u0026\xe2\x80\xae\"]"});
  setLogSink({});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(20), "Login attempt for user: bob\\nEVIL\n");
  EXPECT_EQ(lines[1].substr(20), "Error parsing templates: open x: no such file\n");
  EXPECT_EQ(lines[2].substr(20), "Found 12\n");
  EXPECT_EQ(lines[3].substr(20), "Sending JSON: [\"a\\\\b\\n\\u0026\\u202e\"]\n");
  EXPECT_EQ(lines[0][4], '/');
  EXPECT_EQ(lines[0][19], ' ');
}

}  // namespace
}  // namespace base
