#include "branches/branch_json.h"

#include <gtest/gtest.h>

namespace branches {
namespace {

TEST(BranchJson, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"สาขาขอนแก่น", "\"สาขาขอนแก่น\""},
      {"A&B <i>", "\"A\\u0026B \\u003ci\\u003e\""},
      {"say \"hi\" \\ ok", "\"say \\\"hi\\\" \\\\ ok\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"del\x7f", "\"del\x7f\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xE0\xB8", "\"\\ufffd\\ufffd\""},          // a Thai letter cut short: two bytes, two marks
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},          // overlong "/"
      {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},  // overlong "/" in three bytes
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"'single'", "\"'single'\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(BranchJson, ListForm) {
  EXPECT_EQ(encodeBranches({}), "null");
  std::vector<Branch> two = {{"40", "ขอนแก่น & Co", "1 Rd", "043-000000", "16.43", "102.83"},
                             {"40", "B", "", "1", "2", "3"}};
  EXPECT_EQ(encodeBranches(two),
            "[{\"PR_CODE\":\"40\",\"BR_NAME\":\"ขอนแก่น \\u0026 Co\",\"ADDRESS\":\"1 Rd\",\"MOBILE\":\"043-000000\","
            "\"GPS_N\":\"16.43\",\"GPS_E\":\"102.83\"},"
            "{\"PR_CODE\":\"40\",\"BR_NAME\":\"B\",\"ADDRESS\":\"\",\"MOBILE\":\"1\",\"GPS_N\":\"2\",\"GPS_E\":\"3\"}]");
}

}  // namespace
}  // namespace branches
