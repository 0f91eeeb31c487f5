// Sign-in and sign-out against the development database: the real SQL
// client, a real TDS server and a small employee table (employees.sql).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "auth/login.h"
#include "lib/base/log.h"
#include "lib/http/forms/forms.h"
#include "lib/http/testing.h"
#include "lib/sql/sql.h"
#include "lib/sql/tests/devdb_process.h"

namespace auth {
namespace {

using http::testing::Answer;
using http::testing::serve;

// The server is started with this pair and the pool's connection string repeats it, so both uses
// must agree.
const char* kUser = "web";
const char* kPassword = "devdb-pw";
constexpr int64_t kNow = 1767225600;

// Collects log lines while it lives. The sink keeps a pointer to this object, so an instance must
// stay where it was built and not be copied.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    base::setLogSink([this](std::string_view line) {
      // Drops the time stamp, which would differ on every run: "2026/01/01 00:00:00 " is 10 + 1 +
      // 8 + 1 = 20 characters. A line no longer than that stays whole, since substr throws when it
      // starts past the end.
      std::string s(line.size() > 20 ? line.substr(20) : line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    });
  }
  // The sink is taken out before `lines` is destroyed; otherwise a later log line would be pushed
  // into a dead vector.
  ~LogCapture() { base::setLogSink({}); }
};

// One development server is shared by the whole suite, while the pool and the session store are
// built anew for each test.
class LoginDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* binary = std::getenv("TAVIN_DEVDB");
    auto db = sql::testing::DevDb::start(binary ? binary : "", TAVIN_AUTH_FIXTURE,
                                         std::string(kUser) + ":" + kPassword);
    if (!db) {
      // A failed start is kept as text instead of failing here: SetUp then skips each test and
      // shows the reason.
      startError = new std::string(db.error().text);
      return;
    }
    devdb = std::move(*db).release();
  }
  static void TearDownTestSuite() {
    delete devdb;
    devdb = nullptr;
  }
  void SetUp() override {
    // This returns from SetUp, and GoogleTest then leaves out the test body, so the null pool is
    // not used.
    if (!devdb) GTEST_SKIP() << "no development database: " << *startError;
    auto p = sql::Pool::open(devdb->connString(kUser, kPassword));
    ASSERT_TRUE(p.ok()) << p.error().text;
    pool = *p;
  }

  static inline sql::testing::DevDb* devdb = nullptr;
  static inline std::string* startError = nullptr;
  std::shared_ptr<sql::Pool> pool;
  SessionStore store = SessionStore::create("0123456789abcdefghijklm", {}, [] { return kNow; }).value();
};

http::testing::TestRequest request(std::string method, std::string target, std::string body,
                                   std::string type = "application/x-www-form-urlencoded") {
  return http::testing::makeRequest(method, target, "Content-Type: " + type + "\r\n", std::move(body));
}

// Takes the cookie's value from between the first '=' and the first ';'. In "tavin-session=abc;
// Path=/" these stand at 13 and 17, so 17 - 13 - 1 = 3 characters are read. No cookie gives an
// empty map; one that does not decode gives a marker entry, so the two cannot be confused.
SessionValues sessionOf(const SessionStore& store, const Answer& a) {
  std::string_view line = a.headers.get("Set-Cookie");
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  auto values = store.decode(sessionCookieName, line.substr(eq + 1, line.find(';') - eq - 1));
  return values.ok() ? *values : SessionValues{{"undecodable", ""}};
}

TEST_F(LoginDbTest, SignIn) {
  struct Case {
    const char* what;
    std::string method, target, body, type;
    int status;
    std::string location;
    SessionValues session;  // empty: no Set-Cookie
  };
  const std::string form = "application/x-www-form-urlencoded";
  const SessionValues somchai = {{"user_id", "1001"}, {"user_name", "somchai"}, {"full_name", "สมชาย ใจดี"}};
  // A sign-in by barcode must store the same user name as one by name, and an empty first or last
  // name keeps the joining space. The refusals share one location, so the answer does not tell a
  // wrong password from an inactive employee. The padded form holds correct credentials, but its
  // padding alone fills the size limit, so they are not accepted.
  const Case cases[] = {
      {"by user name", "POST", "/login", "USER=somchai&PASS=secret", form, 303, "/quorval/main.html", somchai},
      {"by barcode", "POST", "/login", "USER=8850001&PASS=secret", form, 303, "/quorval/main.html", somchai},
      {"in the query string of a POST", "POST", "/login?USER=somchai&PASS=secret", "", form, 303, "/quorval/main.html", somchai},
      {"multipart form", "POST", "/login",
       "--zz\r\nContent-Disposition: form-data; name=\"USER\"\r\n\r\nsomchai\r\n"
       "--zz\r\nContent-Disposition: form-data; name=\"PASS\"\r\n\r\nsecret\r\n--zz--\r\n",
       "multipart/form-data; boundary=zz", 303, "/quorval/main.html", somchai},
      {"empty first name", "POST", "/login", "USER=nofirst&PASS=pw4", form, 303, "/quorval/main.html",
       {{"user_id", "1004"}, {"user_name", "nofirst"}, {"full_name", " Solo"}}},
      {"empty last name", "POST", "/login", "USER=nolast&PASS=pw5", form, 303, "/quorval/main.html",
       {{"user_id", "1005"}, {"user_name", "nolast"}, {"full_name", "Mono "}}},
      {"wrong password", "POST", "/login", "USER=somchai&PASS=wrong", form, 303, "/quorval/index.html?error=invalid", {}},
      {"password of another employee", "POST", "/login", "USER=somchai&PASS=pw4", form, 303, "/quorval/index.html?error=invalid", {}},
      {"not an active employee", "POST", "/login", "USER=malee&PASS=pw2", form, 303, "/quorval/index.html?error=invalid", {}},
      {"empty fields", "POST", "/login", "USER=&PASS=", form, 303, "/quorval/index.html?error=invalid", {}},
      {"quote in the user name", "POST", "/login", "USER=%27+OR+1%3D1+--&PASS=%27+OR+%271%27%3D%271", form, 303,
       "/quorval/index.html?error=invalid", {}},
      {"form too large", "POST", "/login", "USER=somchai&PASS=secret&pad=" + std::string(http::kMaxFormBodyBytes, 'x'),
       form, 303, "/quorval/index.html?error=invalid", {}},
      {"GET", "GET", "/login?USER=somchai&PASS=secret", "", form, 303, "/quorval/index.html", {}},
  };
  for (const auto& c : cases) {
    auto t = request(c.method, c.target, c.body, c.type);
    Answer a = serve(makeLoginHandler(pool, store), t.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.headers.get("Location"), c.location) << c.what;
    if (c.session.empty())
      EXPECT_FALSE(a.headers.has("Set-Cookie")) << c.what;
    else
      EXPECT_EQ(sessionOf(store, a), c.session) << c.what;
  }
}

// The employee and password match here, yet the row cannot be read because its eighth column
// (index 7) is NULL. That must count as a database error, not as invalid credentials; the column
// detail goes to the log and the client sees just the general text.
TEST_F(LoginDbTest, NullColumnIsADatabaseError) {
  LogCapture log;
  auto t = request("POST", "/login", "USER=nonick&PASS=pw3");
  Answer a = serve(makeLoginHandler(pool, store), t.request);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Database error\n");
  EXPECT_FALSE(a.headers.has("Set-Cookie"));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Login attempt for user: nonick",
                                      "Database error during login: sql: Scan error on column index 7, name \"NICK\": "
                                      "converting NULL to string is unsupported"}));
}

TEST_F(LoginDbTest, UnreachableDatabaseIsADatabaseError) {
  // A port that nothing listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads back
  // which. The socket never listens and is closed before the pool uses the port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // Opening the pool succeeds although nothing answers at that port; the failure shows up when the
  // handler runs its query.
  auto closed = sql::Pool::open("server=127.0.0.1;port=" + std::to_string(ntohs(addr.sin_port)) +
                                ";user id=web;password=x;database=CONFIG;encrypt=disable");
  ASSERT_TRUE(closed.ok());

  LogCapture log;
  auto t = request("POST", "/login", "USER=somchai&PASS=secret");
  Answer a = serve(makeLoginHandler(*closed, store), t.request);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Database error\n");
  // The size is asserted first because the next line indexes the second entry. Just the prefix of
  // that entry is compared, as the rest is the connection error's own text.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.lines[1].starts_with("Database error during login: ")) << log.lines[1];
}

TEST_F(LoginDbTest, SignInThenSignOut) {
  auto in = request("POST", "/login", "USER=somchai&PASS=secret");
  Answer signedIn = serve(makeLoginHandler(pool, store), in.request);
  std::string_view setCookie = signedIn.headers.get("Set-Cookie");
  // A client sends back the name and value without the attributes, so everything from the first
  // ';' on is cut.
  std::string cookie(setCookie.substr(0, setCookie.find(';')));

  // The next request carries the cookie: the session is there.
  auto page = http::testing::makeRequest("GET", "/quorval/main.html", "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(requestSession(store, page.request)->get("user_id"), "1001");

  auto out = http::testing::makeRequest("GET", "/logout", "Cookie: " + cookie + "\r\n");
  Answer signedOut = serve(makeLogoutHandler(store), out.request);
  EXPECT_EQ(signedOut.status, 303);
  EXPECT_EQ(signedOut.headers.get("Location"), "/quorval/index.html");
  EXPECT_EQ(signedOut.headers.get("Set-Cookie"),
            "tavin-session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None; HttpOnly");
}

}  // namespace
}  // namespace auth
