/*
 * Pins down the two halves of connection handling: parseConnString, which turns the application's
 * key=value text into a configuration, and odbcConnString, which writes that configuration in the
 * form the chosen ODBC driver expects. The later tests chain the two, so that a value is followed
 * from the quoted input to the braced output. Expected ODBC strings are compared whole, which
 * makes the order of the attributes part of what is tested.
 */
#include "lib/sql/conn_string.h"

#include <gtest/gtest.h>

namespace sql {
namespace {

TEST(ConnString, SiteConfiguration) {
  auto c = parseConnString("server=10.1.2.3;user id=web;password=s3cret;port=1433;database=CONFIG;encrypt=disable");
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_EQ(c->host, "10.1.2.3");
  EXPECT_EQ(c->instance, "");
  EXPECT_EQ(c->port, 1433);
  EXPECT_EQ(c->user, "web");
  EXPECT_EQ(c->password, "s3cret");
  EXPECT_EQ(c->database, "CONFIG");
  EXPECT_EQ(c->encrypt, Encrypt::kDisable);
  EXPECT_EQ(c->address(), "10.1.2.3:1433");
}

// One accepted string and the configuration expected from it. An empty port means that the string
// named none: the parser leaves it unset instead of filling in 1433.
struct Case {
  const char* text;
  std::string host, instance;
  std::optional<int> port;
  std::string user, password, database;
  Encrypt encrypt;
};

TEST(ConnString, Forms) {
  const Case cases[] = {
      // keys case-insensitive, spaces around keys and values trimmed, empty segments ignored
      {" SERVER = db1 ;; User ID= sa ;PassWord =x; ;", "db1", "", std::nullopt, "sa", "x", "", Encrypt::kFalse},
      // quoted values keep ";" and spaces; a doubled quote is one quote
      {"password=\"a;b \"\"c\"\"\";user id='it''s'", "localhost", "", std::nullopt, "it's", "a;b \"c\"", "",
       Encrypt::kFalse},
      {"server=db1\\SQLEXPRESS", "db1", "SQLEXPRESS", std::nullopt, "", "", "", Encrypt::kFalse},
      {"server=db1,1500;port=1433", "db1", "", 1500, "", "", "", Encrypt::kFalse},  // the address's port wins
      {"port=1500;server=db1", "db1", "", 1500, "", "", "", Encrypt::kFalse},
      {"server=(local);encrypt=TRUE", "localhost", "", std::nullopt, "", "", "", Encrypt::kTrue},
      {"encrypt=strict;database=a=b", "localhost", "", std::nullopt, "", "", "a=b", Encrypt::kStrict},
      {"encrypt=false;whatever=1;app name=intranet", "localhost", "", std::nullopt, "", "", "", Encrypt::kFalse},
      {"", "localhost", "", std::nullopt, "", "", "", Encrypt::kFalse},
      {"password=", "localhost", "", std::nullopt, "", "", "", Encrypt::kFalse},
  };
  for (const auto& tc : cases) {
    // Puts the input string into the failure message, since the checks below are the same for all
    // rows.
    SCOPED_TRACE(tc.text);
    auto c = parseConnString(tc.text);
    ASSERT_TRUE(c.ok()) << c.error().text;
    EXPECT_EQ(c->host, tc.host);
    EXPECT_EQ(c->instance, tc.instance);
    EXPECT_EQ(c->port, tc.port);
    EXPECT_EQ(c->user, tc.user);
    EXPECT_EQ(c->password, tc.password);
    EXPECT_EQ(c->database, tc.database);
    EXPECT_EQ(c->encrypt, tc.encrypt);
  }
}

// Each bad string carries a password containing Secr3t, and the error must name the faulty key
// without showing it. A segment without "=" may be the tail of an unquoted password with a ";" in
// it, so for "password=Secr3t;Secr3tTail" the error points to the key before it and does not quote
// the segment.
TEST(ConnString, ErrorsNameTheKeyAndHideThePassword) {
  struct Bad {
    const char* text;
    const char* mentions;
  };
  const Bad cases[] = {
      {"server=db1;password=Secr3t;port=abc", "\"port\""},
      {"password=Secr3t;port=0", "\"port\""},
      {"password=Secr3t;port=65536", "\"port\""},
      {"password=Secr3t;port=-1", "\"port\""},
      {"password=Secr3t;server=db1,99999", "\"server\""},
      {"password=Secr3t;encrypt=maybe", "\"encrypt\""},
      {"password=Secr3t;Secr3tTail;user id=sa", "after key \"password\""},
      {"password=\"Secr3t", "\"password\""},
      {"password=\"Secr3t\" x;user id=sa", "\"password\""},
      {"password=Secr3t;connect timeout=soon", "\"connect timeout\""},
      {"password=Secr3t;connect timeout=-1", "\"connect timeout\""},
      {"password=Secr3t;connect timeout=99999", "\"connect timeout\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto c = parseConnString(tc.text);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error().text.find(tc.mentions), std::string::npos) << c.error().text;
    EXPECT_EQ(c.error().text.find("Secr3t"), std::string::npos) << c.error().text;
  }
}

// The timeout is 15 seconds when the key is absent; 0 and 65535 are the ends of the accepted
// range, while -1 and 99999 are refused in the error test above.
TEST(ConnString, ConnectTimeout) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {
      {"server=db1", 15}, {"server=db1;connect timeout=5", 5}, {"Connect Timeout = 30 ;server=db1", 30},
      {"connect timeout=0", 0}, {"connect timeout=65535", 65535},
  };
  for (const auto& c : cases) {
    auto config = parseConnString(c.text);
    ASSERT_TRUE(config.ok()) << c.text;
    EXPECT_EQ(config->connectTimeout, c.seconds) << c.text;
  }
}

// Only the closing brace is doubled, because it alone could end the value early: "a}b" becomes
// "{a}}b}", while an opening brace stays as it is. An empty value still gets its pair of braces.
TEST(ConnString, BraceQuoting) {
  EXPECT_EQ(braceQuote("plain"), "{plain}");
  EXPECT_EQ(braceQuote("a}b"), "{a}}b}");
  EXPECT_EQ(braceQuote("x};UID=sa;PWD={y"), "{x}};UID=sa;PWD={y}");
  EXPECT_EQ(braceQuote(""), "{}");
}

TEST(ConnString, OdbcStringCannotBeInjected) {
  // ";" and "=" inside a braced value are data for both drivers.
  auto c = parseConnString(
      "server=db1;port=1433;user id=web;password=\"p;DATABASE=master;x={\";database=CONFIG;driver=FreeTDS");
  ASSERT_TRUE(c.ok()) << c.error().text;
  auto freetds = odbcConnString(*c);
  ASSERT_TRUE(freetds.ok()) << freetds.error().text;
  // The password's own DATABASE=master stays within the braces of PWD, and the real DATABASE
  // follows with CONFIG. Its final "{" is not doubled, hence "x={}". Without an encrypt key
  // FreeTDS gets "request".
  EXPECT_EQ(*freetds,
            "DRIVER={FreeTDS};SERVER={db1};PORT={1433};TDS_Version={7.4};ClientCharset={UTF-8};"
            "Encryption={request};UID={web};PWD={p;DATABASE=master;x={};DATABASE={CONFIG};");

  // Microsoft's driver undoes doubled braces; FreeTDS (1.3) does not, so
  // there a "}" is refused rather than risked.
  auto brace = parseConnString("server=db1;user id=web;password=\"p};UID=sa\";driver=ODBC Driver 18 for SQL Server");
  ASSERT_TRUE(brace.ok());
  auto ms = odbcConnString(*brace);
  ASSERT_TRUE(ms.ok());
  // The string names no port, yet this driver's address carries 1433. The password's "}" is
  // doubled, so ";UID=sa" remains part of PWD.
  EXPECT_EQ(*ms, "DRIVER={ODBC Driver 18 for SQL Server};SERVER={tcp:db1,1433};Encrypt={no};UID={web};PWD={p}};UID=sa};");
  // Changes only the driver of the parsed configuration, which shows that the refusal depends on
  // the driver and not on the parsing.
  brace->driver = "FreeTDS";
  auto refused = odbcConnString(*brace);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("key \"password\""), std::string::npos) << refused.error().text;
  EXPECT_EQ(refused.error().text.find("p};UID"), std::string::npos);
}

// Without a driver key: FreeTDS on Linux, Microsoft's driver on Windows
// (where the site runs), each with its own form of the connection string.
TEST(ConnString, DefaultDriverPerSystem) {
  auto c = parseConnString("server=db1;port=1433;encrypt=disable");
  ASSERT_TRUE(c.ok());
#ifdef _WIN32
  // Microsoft's driver takes the port after a comma in SERVER, FreeTDS in a PORT attribute of its
  // own; encrypt=disable becomes "no" for the one and "off" for the other. No user, password or
  // database was given, so those attributes are left out.
  EXPECT_EQ(*odbcConnString(*c), "DRIVER={ODBC Driver 18 for SQL Server};SERVER={tcp:db1,1433};Encrypt={no};");
#else
  EXPECT_EQ(*odbcConnString(*c),
            "DRIVER={FreeTDS};SERVER={db1};PORT={1433};TDS_Version={7.4};ClientCharset={UTF-8};Encryption={off};");
#endif
}

TEST(ConnString, OdbcStringPerDriver) {
  auto inst = parseConnString("server=db1\\SQL2;encrypt=disable;driver=FreeTDS");
  ASSERT_TRUE(inst.ok());
  // With an instance name and no port, PORT is left out and the instance stays in SERVER.
  EXPECT_EQ(*odbcConnString(*inst),
            "DRIVER={FreeTDS};SERVER={db1\\SQL2};TDS_Version={7.4};ClientCharset={UTF-8};Encryption={off};");
  auto ms = parseConnString("server=db1;port=1500;encrypt=strict;driver=ODBC Driver 18 for SQL Server;app name=web");
  ASSERT_TRUE(ms.ok());
  EXPECT_EQ(*odbcConnString(*ms),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER={tcp:db1,1500};Encrypt={strict};APP={web};");
}

}  // namespace
}  // namespace sql
