#include "server/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace server {
namespace {

TEST(Settings, ReadsBothAndNamesWhatIsMissingWithoutValues) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string missing;  // "" when both are present
  } cases[] = {
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", "k"}}, ""},
      {{{"SESSION_HASH_KEY", "k"}}, "CONN_STR"},
      {{{"CONN_STR", ""}, {"SESSION_HASH_KEY", "k"}}, "CONN_STR"},
      {{{"CONN_STR", "server=db;password=Secret1"}}, "SESSION_HASH_KEY"},
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", ""}}, "SESSION_HASH_KEY"},
  };
  for (const auto& c : cases) {
    auto r = readSettings([&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    if (c.missing.empty()) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->connStr, "server=db;password=Secret1");
      EXPECT_EQ(r->sessionHashKey, "k");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().text.find(c.missing), std::string::npos) << r.error().text;
      EXPECT_EQ(r.error().text.find("Secret1"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace server
