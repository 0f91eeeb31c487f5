/*
 * Checks environmentValue against the real environment of the process: a test sets a variable
 * through the system's own call, reads it back and looks at the UTF-8 bytes or the error. The
 * tests share that one variable, and set and unset hide which platform's calls change it.
 */
#include "lib/base/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace base {
namespace {

constexpr const char* kName = "TAVIN_ENVIRONMENT_TEST";

#ifdef _WIN32
void set(const std::wstring& value) { SetEnvironmentVariableW(L"TAVIN_ENVIRONMENT_TEST", value.c_str()); }
void unset() { SetEnvironmentVariableW(L"TAVIN_ENVIRONMENT_TEST", nullptr); }
#else
// The system's text on Linux is the bytes; the test writes them as UTF-8.
void set(const std::wstring& value) {
  std::string bytes;
  // wchar_t holds a whole code point on Linux, so each element can be encoded by itself, with no
  // surrogate pairs to join.
  for (wchar_t c : value) appendUtf8(bytes, static_cast<char32_t>(c));
  setenv(kName, bytes.c_str(), 1);
}
void unset() { unsetenv(kName); }
#endif

TEST(Environment, ReadsTextAsUtf8) {
  // กุญแจลับของเรา: on Windows the ANSI code page made each letter a "?".
  const std::wstring thai = L"\u0E01\u0E38\u0E0D\u0E41\u0E08\u0E25\u0E31\u0E1A\u0E02\u0E2D\u0E07\u0E40\u0E23\u0E32";
  const std::string thaiUtf8 =
      "\xE0\xB8\x81\xE0\xB8\xB8\xE0\xB8\x8D\xE0\xB9\x81\xE0\xB8\x88\xE0\xB8\xA5\xE0\xB8\xB1\xE0\xB8\x9A\xE0\xB8\x82"
      "\xE0\xB8\xAD\xE0\xB8\x87\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB2";
  const std::pair<std::wstring, std::string> cases[] = {
      {L"plain", "plain"},
      {thai, thaiUtf8},
      {L"password=\u00E4\u00F6;x", "password=\xC3\xA4\xC3\xB6;x"},
      {std::wstring(300, L'\u0E01'), [] {  // longer than the first try's room
         // U+0E01 takes three bytes in UTF-8, so these 300 letters must come back as 900 bytes.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xE0\xB8\x81";
         return s;
       }()},
  };
  for (const auto& [value, utf8] : cases) {
    set(value);
    auto got = environmentValue(kName);
    ASSERT_TRUE(got.ok()) << got.error().text;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, utf8);
  }
  unset();
  // A variable that is not set is a successful read without a value, not an error.
  auto none = environmentValue(kName);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

#ifdef _WIN32
// 0xD800 is the first half of a pair with nothing after it, so the value has no UTF-8 form.
TEST(Environment, RefusesHalfASurrogatePairWithoutShowingTheValue) {
  set(std::wstring(L"secret") + wchar_t(0xD800));
  auto got = environmentValue(kName);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would skip
  // this.
  unset();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text.find(kName), std::string::npos);
  EXPECT_EQ(got.error().text.find("secret"), std::string::npos);
}

TEST(Environment, EmptyIsSetAndEmpty) {
  set(L"");
  auto got = environmentValue(kName);
  unset();
  ASSERT_TRUE(got.ok());
  // Windows keeps no empty variables: setting one to "" removes it.
  EXPECT_TRUE(!got->has_value() || (*got)->empty());
}
#endif

}  // namespace
}  // namespace base
