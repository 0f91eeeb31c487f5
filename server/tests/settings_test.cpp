/*
 * Checks that readSettings() accepts two good values and otherwise explains what is wrong.
 * Settings come through a lookup function, so each case supplies its own map and the process
 * environment is not touched. One test checks which variable is blamed and that the password stays
 * out of the text; the other compares whole messages when both settings are at fault.
 */
#include "server/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace server {
namespace {

// An environment for the test: a value, or "\x01BAD" for one the system
// holds but that has no UTF-8 form (a lone surrogate on Windows).
const std::string kUnreadable = "\x01" "BAD";

// The lookup keeps a reference to the map, so the map has to outlive it; here the maps live in the
// case tables.
EnvLookup lookupIn(const std::map<std::string, std::string>& env) {
  return [&env](const char* n) -> base::Result<std::optional<std::string>> {
    auto it = env.find(n);
    // Absence is a successful result holding no value, apart from the error for unreadable text.
    // An empty string is returned as a value, which leaves it to readSettings() to count it as
    // missing.
    if (it == env.end()) return std::optional<std::string>();
    if (it->second == kUnreadable)
      return base::makeError(std::string("the environment variable ") + n + " holds text that is not valid UTF-16");
    return std::optional<std::string>(it->second);
  };
}

TEST(Settings, ReadsBothAndNamesWhatIsWrongWithoutValues) {
  // A key outside ASCII has to come back byte for byte, as a changed key would sign cookies
  // differently.
  const std::string thaiKey = "\xE0\xB8\x81\xE0\xB8\xB8\xE0\xB8\x8D\xE0\xB9\x81\xE0\xB8\x88";  // กุญแจ
  struct Case {
    std::map<std::string, std::string> env;
    std::string wrong;  // "" when both are good
    std::string kind;   // the start of the error text
  } cases[] = {
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", "k"}}, "", ""},
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", thaiKey}}, "", ""},
      {{{"SESSION_HASH_KEY", "k"}}, "CONN_STR", "Missing setting"},
      {{{"CONN_STR", ""}, {"SESSION_HASH_KEY", "k"}}, "CONN_STR", "Missing setting"},
      {{{"CONN_STR", "server=db;password=Secret1"}}, "SESSION_HASH_KEY", "Missing setting"},
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", ""}}, "SESSION_HASH_KEY", "Missing setting"},
      {{{"CONN_STR", kUnreadable}, {"SESSION_HASH_KEY", "k"}}, "CONN_STR", "Invalid setting"},
      {{{"CONN_STR", "server=db;password=Secret1"}, {"SESSION_HASH_KEY", kUnreadable}}, "SESSION_HASH_KEY",
       "Invalid setting"},
  };
  for (const auto& c : cases) {
    auto r = readSettings(lookupIn(c.env));
    if (c.wrong.empty()) {
      // ASSERT rather than EXPECT, because the next lines dereference the result and can't do so
      // on an error.
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(r->connStr, "server=db;password=Secret1");
      EXPECT_EQ(r->sessionHashKey, c.env.at("SESSION_HASH_KEY"));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().text.starts_with(c.kind)) << r.error().text;
      EXPECT_NE(r.error().text.find(c.wrong), std::string::npos) << r.error().text;
      // These messages may end up in logs, so the connection string must not be quoted, even when
      // it is good and the other variable is the one at fault.
      EXPECT_EQ(r.error().text.find("Secret1"), std::string::npos);
    }
  }
}

// Two missing settings share one plural sentence. A missing and an invalid one are joined by a
// semicolon, the second part starting in lower case, so the operator learns of both in one start.
TEST(Settings, NamesEveryMissingOneInOneLine) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{},
       "Missing settings: the environment variables CONN_STR (the database connection string) and "
       "SESSION_HASH_KEY (the session cookie signing key) are not set or empty"},
      {{{"SESSION_HASH_KEY", kUnreadable}},
       "Missing setting: the environment variable CONN_STR (the database connection string) is not set or empty; "
       "invalid setting: the environment variable SESSION_HASH_KEY holds text that is not valid UTF-16 (the session "
       "cookie signing key); set it again as plain text"},
  };
  for (const auto& [env, text] : cases) {
    auto r = readSettings(lookupIn(env));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, text);
  }
}

}  // namespace
}  // namespace server
