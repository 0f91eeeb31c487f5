// The sign-in and sign-out handlers against a stand-in for the employee
// query; the tests against a real database are in login_db_test.cpp.
#include "auth/login.h"

#include <gtest/gtest.h>

#include "auth/tests/test_support.h"
#include "lib/base/log.h"

namespace auth {
namespace {

constexpr int64_t kNow = 1767225600;

struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    base::setLogSink([this](std::string_view line) {
      // Drop the time stamp "YYYY/MM/DD HH:MM:SS ".
      std::string s(line.size() > 20 ? line.substr(20) : line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    });
  }
  ~LogCapture() { base::setLogSink({}); }
};

// Records the queries and answers with a fixed outcome.
struct FakeDb {
  base::Result<sql::Row> outcome = base::makeError(std::string(sql::kNoRows));
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  RowQuery query() {
    return [this](std::string_view statement, const std::vector<std::string>& args) {
      calls.emplace_back(std::string(statement), args);
      return outcome;
    };
  }
};

struct Post {
  http::StringBody body;
  http::Request request;
  Post(std::string method, std::string query, std::string data,
       std::string type = "application/x-www-form-urlencoded")
      : body(data) {
    request.method = std::move(method);
    request.rawQuery = std::move(query);
    request.header.add("Content-Type", type);
    request.contentLength = static_cast<int64_t>(data.size());
    request.body = &body;
  }
};

SessionStore testStore() {
  return SessionStore::create("0123456789abcdefghijklm", {}, [] { return kNow; }).value();
}

std::string cookieValue(std::string_view setCookie) {
  size_t eq = setCookie.find('=');
  return std::string(setCookie.substr(eq + 1, setCookie.find(';') - eq - 1));
}

const sql::Row kSomchai = {"1001", "somchai", "B1001", "secret", "นาย", "Somchai", "Jaidee", "Chai"};

TEST(Login, OnlyPostSignsIn) {
  FakeDb db;
  LogCapture log;
  auto handler = makeLoginHandler(db.query(), testStore());
  for (const char* method : {"GET", "HEAD", "PUT", "post"}) {
    Post p(method, "USER=somchai&PASS=secret", "");
    testing::Answer answer(std::string_view(method) == "HEAD");
    handler(answer.writer, p.request);
    EXPECT_EQ(answer.writer.status(), 303) << method;
    EXPECT_EQ(answer.writer.header().get("Location"), "/quorval/index.html");
    EXPECT_FALSE(answer.writer.header().has("Set-Cookie"));
    if (std::string_view(method) == "GET") {
      EXPECT_EQ(answer.body(), "<a href=\"/quorval/index.html\">See Other</a>.\n\n");
    }
  }
  EXPECT_TRUE(db.calls.empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(Login, SuccessStoresTheEmployeeInTheSession) {
  FakeDb db;
  db.outcome = kSomchai;
  LogCapture log;
  SessionStore store = testStore();
  auto handler = makeLoginHandler(db.query(), store);

  Post p("POST", "", "USER=somchai&PASS=secret");
  testing::Answer answer;
  handler(answer.writer, p.request);

  ASSERT_EQ(db.calls.size(), 1u);
  EXPECT_EQ(db.calls[0].first,
            "SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK FROM TAVINDB.dbo.EMPLOYEE "
            "WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3");
  EXPECT_EQ(db.calls[0].second, (std::vector<std::string>{"somchai", "somchai", "secret"}));
  EXPECT_EQ(answer.writer.status(), 303);
  EXPECT_EQ(answer.writer.header().get("Location"), "/quorval/main.html");
  EXPECT_EQ(answer.body(), "");  // POST: no anchor body
  auto setCookie = answer.writer.header().get("Set-Cookie");
  EXPECT_TRUE(setCookie.ends_with("; Path=/; Expires=Sat, 31 Jan 2026 00:00:00 GMT; Max-Age=2592000; Secure; SameSite=None"));
  auto values = store.decode(sessionCookieName, cookieValue(setCookie));
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, (SessionValues{{"user_id", "1001"}, {"user_name", "somchai"}, {"full_name", "Somchai Jaidee"}}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Login attempt for user: somchai",
                                                 "Login successful for: somchai (Somchai Jaidee)"}));
}

TEST(Login, KeepsOtherSessionValuesAndFieldsFromTheQueryString) {
  FakeDb db;
  db.outcome = sql::Row{"7", "nid", "B7", "pw", "", "", "Solo", ""};
  SessionStore store = testStore();
  auto handler = makeLoginHandler(db.query(), store);
  auto earlier = store.encode(sessionCookieName, {{"theme", "dark"}, {"user_id", "old"}});

  Post p("POST", "USER=B7&PASS=pw", "");
  p.request.header.add("Cookie", std::string(sessionCookieName) + "=" + *earlier);
  testing::Answer answer;
  handler(answer.writer, p.request);

  ASSERT_EQ(db.calls.size(), 1u);
  EXPECT_EQ(db.calls[0].second, (std::vector<std::string>{"B7", "B7", "pw"}));
  auto values = store.decode(sessionCookieName, cookieValue(answer.writer.header().get("Set-Cookie")));
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, (SessionValues{{"theme", "dark"}, {"user_id", "7"}, {"user_name", "nid"}, {"full_name", " Solo"}}));
}

TEST(Login, BodyWinsOverQueryAndMissingFieldsAreEmpty) {
  FakeDb db;
  auto handler = makeLoginHandler(db.query(), testStore());
  LogCapture log;
  Post p("POST", "USER=fromquery", "USER=frombody");
  testing::Answer answer;
  handler(answer.writer, p.request);
  ASSERT_EQ(db.calls.size(), 1u);
  EXPECT_EQ(db.calls[0].second, (std::vector<std::string>{"frombody", "frombody", ""}));

  Post m("POST", "USER=fromquery", "--b\r\nContent-Disposition: form-data; name=USER\r\n\r\nfrombody\r\n--b\r\n"
         "Content-Disposition: form-data; name=PASS\r\n\r\npw\r\n--b--\r\n", "multipart/form-data; boundary=b");
  testing::Answer answer2;
  handler(answer2.writer, m.request);
  ASSERT_EQ(db.calls.size(), 2u);
  EXPECT_EQ(db.calls[1].second, (std::vector<std::string>{"fromquery", "fromquery", "pw"}));
}

TEST(Login, Failures) {
  struct Case {
    const char* what;
    base::Result<sql::Row> outcome;
    int status;
    std::string location, body, logLine;
  };
  const Case cases[] = {
      {"no row", base::makeError(std::string(sql::kNoRows)), 303, "/quorval/index.html?error=invalid", "",
       "Login failed for user: a\\nb (Invalid credentials)"},
      {"null column",
       base::makeError("sql: Scan error on column index 7, name \"NICK\": converting NULL to string is unsupported"), 500,
       "", "Database error\n",
       "Database error during login: sql: Scan error on column index 7, name \"NICK\": converting NULL to string is "
       "unsupported"},
      {"unreachable", base::makeError("dial tcp: connection refused"), 500, "", "Database error\n",
       "Database error during login: dial tcp: connection refused"},
      {"wrong column count", sql::Row{"1"}, 500, "", "Database error\n",
       "Database error during login: employee query returned 1 columns"},
  };
  for (const auto& c : cases) {
    FakeDb db;
    db.outcome = c.outcome;
    LogCapture log;
    auto handler = makeLoginHandler(db.query(), testStore());
    Post p("POST", "", "USER=a%0Ab&PASS=x");
    testing::Answer answer;
    handler(answer.writer, p.request);
    EXPECT_EQ(answer.writer.status(), c.status) << c.what;
    EXPECT_EQ(answer.writer.header().get("Location"), c.location) << c.what;
    EXPECT_FALSE(answer.writer.header().has("Set-Cookie")) << c.what;
    if (c.status == 500) {
      EXPECT_EQ(answer.writer.header().get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(answer.writer.header().get("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(answer.body(), c.body) << c.what;
    // The user name is logged with its line break escaped.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Login attempt for user: a\\nb", c.logLine})) << c.what;
  }
}

TEST(Logout, DeletesTheCookieForAnyMethod) {
  SessionStore store = testStore();
  auto handler = makeLogoutHandler(store);
  auto valid = store.encode(sessionCookieName, {{"user_id", "1"}});
  const std::pair<const char*, std::string> cases[] = {
      {"GET", ""}, {"POST", ""}, {"DELETE", ""}, {"GET", std::string(sessionCookieName) + "=" + *valid},
      {"GET", std::string(sessionCookieName) + "=forged"},
  };
  for (const auto& [method, cookie] : cases) {
    Post p(method, "", "");
    if (!cookie.empty()) p.request.header.add("Cookie", cookie);
    testing::Answer answer;
    handler(answer.writer, p.request);
    EXPECT_EQ(answer.writer.status(), 303);
    EXPECT_EQ(answer.writer.header().get("Location"), "/quorval/index.html");
    EXPECT_EQ(answer.writer.header().values("Set-Cookie"),
              (std::vector<std::string_view>{
                  "tavin-session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None"}))
        << method << " " << cookie;
  }
  // The store's own settings are untouched by the sign-out.
  EXPECT_EQ(store.options().maxAge, 2592000);
}

}  // namespace
}  // namespace auth
