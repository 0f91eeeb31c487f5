// The sign-in and sign-out handlers over a scripted database;
// login_db_test.cpp runs them against the development database.
#include "auth/login.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "lib/http/forms/forms.h"
#include "lib/http/testing.h"
#include "lib/sql/testing.h"

namespace auth {
namespace {

using http::testing::Answer;
using http::testing::serve;
constexpr int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

// Gathers what the handlers log for as long as the object lives. It must not be copied or moved,
// as the sink points at it, and a second one alive at the same time would replace the first one's
// sink.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    base::setLogSink([this](std::string_view line) {
      std::string s(line.size() > 20 ? line.substr(20) : line);  // without "YYYY/MM/DD HH:MM:SS "
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    });
  }
  ~LogCapture() { base::setLogSink({}); }
};

// Answers every query with the same outcome: a row, no row, or an error.
struct FakeDb {
  // Starts as "no row", so a test that sets nothing sees its credentials turned down.
  base::Result<sql::Row> outcome = base::makeError(std::string(sql::kNoRows), make_error_code(sql::Errc::kNoRows));
  // The outcome is read at each query, not when the object is built, so a test may change it
  // between two attempts on the same pool. The callback points at this object, which therefore
  // must stay in place.
  sql::testing::ScriptedDatabase scripted{[this](std::string_view, const std::vector<std::string>&) {
    sql::testing::Reply reply;
    reply.columns = {"EMP_ID", "US_NAME", "BARCODE", "US_PASSWD", "TNAME", "FNAME", "LNAME", "NICK"};
    if (outcome) {
      reply.rows.emplace_back(outcome->begin(), outcome->end());
    } else if (!sql::isNoRows(outcome.error())) {
      // "No row" is sent as an empty result, neither row nor error, the way a database reports it;
      // just real failures fill in the error text.
      reply.error = outcome.error().text;
    }
    return reply;
  }};
  std::shared_ptr<sql::Pool> pool() { return scripted.pool(); }
  // One inner list per query, in the order the queries were made. An empty result is how tests
  // show that the database was not asked.
  std::vector<std::vector<std::string>> args() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : scripted.calls()) out.push_back(c.args);
    return out;
  }
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& c : scripted.calls()) out.push_back(c.statement);
    return out;
  }
};

// A request to "/login" as the server hands it over.
http::testing::TestRequest request(std::string method, std::string query, std::string body,
                                   std::string type = "application/x-www-form-urlencoded", std::string cookie = "") {
  std::string headers = "Content-Type: " + type + "\r\n";
  if (!cookie.empty()) headers += "Cookie: " + cookie + "\r\n";
  return http::testing::makeRequest(method, query.empty() ? "/login" : "/login?" + query, headers, std::move(body));
}

// Each call builds a separate store from the same arguments, with its clock standing at kNow, so
// cookie dates can be compared as fixed text.
SessionStore testStore() {
  return SessionStore::create("0123456789abcdefghijklm", {}, [] { return kNow; }).value();
}

// Cuts the value out between '=' and the first ';'. A missing header, read as empty text, gives
// empty text again: npos + 1 wraps round to 0.
std::string cookieValue(std::string_view setCookie) {
  size_t eq = setCookie.find('=');
  return std::string(setCookie.substr(eq + 1, setCookie.find(';') - eq - 1));
}

using Args = std::vector<std::string>;
// The values follow the column order in FakeDb. "นาย" and "Chai" (TNAME and NICK) must not turn up
// in the stored full name, which is made of FNAME and LNAME.
const sql::Row kSomchai = {"1001", "somchai", "B1001", "secret", "นาย", "Somchai", "Jaidee", "Chai"};

// Method names are compared with regard to case, so "post" is turned away like GET. The query
// string carries credentials each time, which proves that they are ignored and not merely absent.
TEST(Login, OnlyPostSignsIn) {
  FakeDb db;
  LogCapture log;
  auto handler = makeLoginHandler(db.pool(), testStore());
  for (const char* method : {"GET", "HEAD", "PUT", "post"}) {
    auto t = request(method, "USER=somchai&PASS=secret", "");
    Answer a = serve(handler, t.request);
    EXPECT_EQ(a.status, 303) << method;
    EXPECT_EQ(a.headers.get("Location"), "/quorval/index.html");
    EXPECT_FALSE(a.headers.has("Set-Cookie"));
    // The comparison goes through string_view because comparing two char pointers would compare
    // addresses. Of these methods, just GET gets the link body with the redirect.
    EXPECT_EQ(a.body, std::string_view(method) == "GET" ? "<a href=\"/quorval/index.html\">See Other</a>.\n\n" : "")
        << method;
  }
  EXPECT_TRUE(db.args().empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(Login, SuccessStoresTheEmployeeInTheSession) {
  FakeDb db;
  db.outcome = kSomchai;
  LogCapture log;
  SessionStore store = testStore();
  auto t = request("POST", "", "USER=somchai&PASS=secret");
  Answer a = serve(makeLoginHandler(db.pool(), store), t.request);

  ASSERT_EQ(db.args().size(), 1u);
  EXPECT_EQ(db.statements()[0],
            "SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK FROM TAVINDB.dbo.EMPLOYEE "
            "WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3");
  // The typed name is bound twice, once for US_NAME and once for BARCODE, so either one finds the
  // employee. The values travel as parameters and are not part of the statement text.
  EXPECT_EQ(db.args()[0], (Args{"somchai", "somchai", "secret"}));
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.headers.get("Location"), "/quorval/main.html");
  EXPECT_EQ(a.body, "");  // POST: no anchor body
  auto setCookie = a.headers.get("Set-Cookie");
  EXPECT_TRUE(setCookie.starts_with("tavin-session="));
  // The two lifetimes must agree: 2592000 seconds are 30 days of 86400, which leads from kNow, 1
  // January, to 31 January.
  EXPECT_TRUE(setCookie.ends_with("; Path=/; Expires=Sat, 31 Jan 2026 00:00:00 GMT; Max-Age=2592000; Secure; SameSite=None; HttpOnly"));
  auto values = store.decode(sessionCookieName, cookieValue(setCookie));
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, (SessionValues{{"user_id", "1001"}, {"user_name", "somchai"}, {"full_name", "Somchai Jaidee"}}));
  EXPECT_EQ(log.lines, (Args{"Login attempt for user: somchai", "Login successful for: somchai (Somchai Jaidee)"}));
}

TEST(Login, KeepsOtherSessionValuesAndReadsTheQueryString) {
  FakeDb db;
  // The barcode is what gets typed, but "nid" is what the session must hold. With an empty FNAME
  // the full name becomes " Solo", its leading space kept.
  db.outcome = sql::Row{"7", "nid", "B7", "pw", "", "", "Solo", ""};
  LogCapture log;
  SessionStore store = testStore();
  // The earlier session has one value sign-in knows nothing of and one it must replace: "theme"
  // has to survive while "user_id" changes from "old" to "7".
  auto earlier = store.encode(sessionCookieName, {{"theme", "dark"}, {"user_id", "old"}});
  auto t = request("POST", "USER=B7&PASS=pw", "", "application/x-www-form-urlencoded",
                   std::string(sessionCookieName) + "=" + *earlier);
  Answer a = serve(makeLoginHandler(db.pool(), store), t.request);

  ASSERT_EQ(db.args().size(), 1u);
  EXPECT_EQ(db.args()[0], (Args{"B7", "B7", "pw"}));
  auto values = store.decode(sessionCookieName, cookieValue(a.headers.get("Set-Cookie")));
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, (SessionValues{{"theme", "dark"}, {"user_id", "7"}, {"user_name", "nid"}, {"full_name", " Solo"}}));
}

// A first name of 3000 characters makes the session too large for its cookie. The handler still
// redirects to the main page, and the answer simply carries no cookie.
TEST(Login, SessionTooLargeToSaveStillSignsIn) {
  FakeDb db;
  db.outcome = sql::Row{"9", "long", "B9", "pw", "", std::string(3000, 'F'), "L", ""};
  LogCapture log;
  auto t = request("POST", "", "USER=long&PASS=pw");
  Answer a = serve(makeLoginHandler(db.pool(), testStore()), t.request);
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.headers.get("Location"), "/quorval/main.html");
  EXPECT_FALSE(a.headers.has("Set-Cookie"));
  EXPECT_EQ(log.lines.size(), 2u);  // the failed save is not logged
}

// Shows which source supplies each field, read from the bound arguments: the user twice, then the
// password.
TEST(Login, FormSources) {
  struct Case {
    const char* what;
    std::string query, body, type;
    Args want;
  };
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=USER\r\n\r\nfrombody\r\n"
      "--b\r\nContent-Disposition: form-data; name=PASS\r\n\r\npw\r\n--b--\r\n";
  // A URL-encoded body comes before the query string, a multipart body after it. Fields are looked
  // up one by one, so in the multipart case USER comes from the query and PASS from the body. A
  // body over the limit is dropped whole, and the query's "q" and "p" are used instead.
  const Case cases[] = {
      {"body wins over query", "USER=fromquery", "USER=frombody", "application/x-www-form-urlencoded", {"frombody", "frombody", ""}},
      {"multipart: query wins", "USER=fromquery", multipart, "multipart/form-data; boundary=b", {"fromquery", "fromquery", "pw"}},
      {"body too large", "USER=q&PASS=p", "USER=b&PASS=" + std::string(http::kMaxFormBodyBytes, 'x'),
       "application/x-www-form-urlencoded", {"q", "q", "p"}},
      {"empty fields go to the query", "", "USER=&PASS=", "application/x-www-form-urlencoded", {"", "", ""}},
  };
  for (const auto& c : cases) {
    FakeDb db;
    LogCapture log;
    auto t = request("POST", c.query, c.body, c.type);
    serve(makeLoginHandler(db.pool(), testStore()), t.request);
    // Each case has its own FakeDb, so exactly one call is expected; the check must stop the test
    // before args()[0] is read from an empty list.
    ASSERT_EQ(db.args().size(), 1u) << c.what;
    EXPECT_EQ(db.args()[0], c.want) << c.what;
  }
}

TEST(Login, Failures) {
  struct Case {
    const char* what;
    base::Result<sql::Row> outcome;
    int status;
    std::string location, body, logLine;
  };
  const std::string nullNick = "sql: Scan error on column index 7, name \"NICK\": converting NULL to string is unsupported";
  // Just the missing row means invalid credentials and leads back to the sign-in page. The other
  // outcomes answer 500 without a location. A row of one column is an error too: it must be caught
  // before the handler reads fields by position.
  const Case cases[] = {
      {"no row", base::makeError(std::string(sql::kNoRows), make_error_code(sql::Errc::kNoRows)), 303, "/quorval/index.html?error=invalid", "",
       "Login failed for user: a\\nb (Invalid credentials)"},
      {"null column", base::makeError(nullNick), 500, "", "Database error\n", "Database error during login: " + nullNick},
      {"unreachable", base::makeError("dial tcp: connection refused"), 500, "", "Database error\n",
       "Database error during login: dial tcp: connection refused"},
      {"wrong column count", sql::Row{"1"}, 500, "", "Database error\n",
       "Database error during login: employee query returned 1 columns"},
  };
  for (const auto& c : cases) {
    FakeDb db;
    db.outcome = c.outcome;
    LogCapture log;
    // "%0A" decodes to a line break. Written raw, it would let a typed name start a log line of
    // its own.
    auto t = request("POST", "", "USER=a%0Ab&PASS=x");
    Answer a = serve(makeLoginHandler(db.pool(), testStore()), t.request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.headers.get("Location"), c.location) << c.what;
    EXPECT_FALSE(a.headers.has("Set-Cookie")) << c.what;
    if (c.status == 500) {
      EXPECT_EQ(a.headers.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.headers.get("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(a.body, c.body) << c.what;
    // The user name is logged with its line break escaped.
    EXPECT_EQ(log.lines, (Args{"Login attempt for user: a\\nb", c.logLine})) << c.what;
  }
}

// Tests both sides of the limit: kMaxCredentialBytes is still looked up, one byte more is not, for
// either field. The last name is far longer, yet its body has 5 + 6 + 2 = 13 more bytes around it
// and so ends 7 below the form limit. It is thus refused for its own length, not because the form
// was dropped.
TEST(Login, FieldsLongerThanAnyColumnAreInvalidWithoutAQuery) {
  const std::string longest(kMaxCredentialBytes, 'a'), over(kMaxCredentialBytes + 1, 'a');
  struct Case {
    std::string user, pass;
    bool queried;
  } cases[] = {{longest, longest, true}, {over, "pw", false}, {"somchai", over, false},
               {std::string(http::kMaxFormBodyBytes - 20, 'u'), "pw", false}};
  for (const auto& c : cases) {
    FakeDb db;
    db.outcome = kSomchai;  // would sign in, were it asked
    LogCapture log;
    auto t = request("POST", "", "USER=" + c.user + "&PASS=" + c.pass);
    Answer a = serve(makeLoginHandler(db.pool(), testStore()), t.request);
    EXPECT_EQ(db.args().size(), c.queried ? 1u : 0u) << c.user.size() << " " << c.pass.size();
    // The longest permitted fields reach the database, whose scripted row signs them in; the
    // checks below are for refusals.
    if (c.queried) continue;
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.get("Location"), "/quorval/index.html?error=invalid");
    EXPECT_FALSE(a.headers.has("Set-Cookie"));
    // Over-long names are shortened for the log by the same function here, so the test does not
    // depend on how the shortened form looks.
    const std::string shown = base::boundedValue(c.user);
    EXPECT_EQ(log.lines, (Args{"Login attempt for user: " + shown, "Login failed for user: " + shown +
                                                                          " (Invalid credentials)"}));
  }
}

TEST(Login, AClientThatLeftIsNotLookedUp) {
  FakeDb db;
  LogCapture log;
  auto t = request("POST", "", "USER=somchai&PASS=secret");
  // The handler has to ask this before it logs or queries, since both lists must stay empty.
  t.request.clientLeft = [] { return true; };
  serve(makeLoginHandler(db.pool(), testStore()), t.request);
  EXPECT_TRUE(db.args().empty());
  EXPECT_TRUE(log.lines.empty());
}

// The throttle as the server runs it: the wait is asked first, then the
// handler checks; small numbers and a clock of the test's own.
TEST(SignIn, CountsFailuresClearsOnSuccessAndRefusesWhatWouldWaitTooLong) {
  using namespace std::chrono_literals;
  FakeDb db;
  LogCapture log;
  // An hour past the clock's zero point, which is the value the throttle's entries start with, so
  // no attempt here falls on it.
  auto now = ThrottleClock::time_point{} + 1h;
  SignInOptions options;
  // Per address: 2 free failures, then 100, 200 and 400 ms. Per name: 3 free failures, then a flat
  // 100 ms, as the first delay equals the cap. Both counts last 10 s after the latest failure.
  options.throttle = {{2, 10s, 100ms, 400ms}, {3, 10s, 100ms, 100ms}, 100, 100};
  // Captured by reference, so moving `now` forward moves the throttle's time; until then the
  // attempts happen at the same instant.
  options.now = [&] { return now; };
  options.trustedProxies = {"10.0.0.1"};
  SignIn signIn(db.pool(), testStore(), options);
  // Asks for the wait first and then serves the very same request, the order the throttle relies
  // on: the attempt is counted before its outcome is known. The wait is returned for checking, and
  // the test does not sleep through it.
  auto attempt = [&](std::string remote, std::string xff, std::string body) {
    auto t = request("POST", "", std::move(body), "application/x-www-form-urlencoded");
    t.request.remoteAddr = remote;
    if (!xff.empty()) t.request.header.add("X-Forwarded-For", xff);
    auto wait = signIn.holdBefore(t.request);
    return std::make_pair(wait, serve(signIn.handler(), t.request));
  };
  // Behind the trusted proxy, clients count by X-Forwarded-For.
  EXPECT_EQ(attempt("10.0.0.1:1", "192.168.0.7", "USER=somchai&PASS=x").first, 0ms);
  EXPECT_EQ(attempt("10.0.0.1:2", "192.168.0.7", "USER=somchai&PASS=y").first, 0ms);
  // The address has 2 failures, so its free ones are used up and the first delay of 100 ms
  // applies. The name also has 2, still below its 3, and adds nothing.
  auto [wait, a] = attempt("10.0.0.1:3", "192.168.0.7", "USER=somchai&PASS=z");
  EXPECT_EQ(wait, 100ms);
  EXPECT_EQ(a.headers.get("Location"), "/quorval/index.html?error=invalid");  // checked as usual
  EXPECT_EQ(attempt("10.0.0.1:4", "192.168.0.8", "USER=malee&PASS=z").first, 0ms);  // another client
  // At once from the same client: the next is checked after the one before,
  // and the one after that would wait past the cap: refused unchecked.
  EXPECT_EQ(attempt("10.0.0.1:5", "192.168.0.7", "USER=somchai&PASS=w").first, 300ms);
  // Taken just before the attempt that is refused, to show that it causes no query.
  const size_t queries = db.args().size();
  // The attempt before this one waited 100 + 200 = 300 ms, queued behind the first slowed one.
  // With 4 failures this one would add 400 ms and be due after 700 ms, past the 400 ms cap. A
  // refusal is answered at once, so its own wait is 0.
  auto [none, refused] = attempt("10.0.0.1:6", "192.168.0.7", "USER=somchai&PASS=v");
  EXPECT_EQ(none, 0ms);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.get("Retry-After"), "1");
  EXPECT_EQ(db.args().size(), queries);
  // Logged once each: the address, then the name, starting to wait.
  auto count = [&](const std::string& line) { return std::count(log.lines.begin(), log.lines.end(), line); };
  // The address went on being slowed after its third attempt, yet the line appears once. The name
  // reached its 3 failures one attempt later than the address reached its 2.
  EXPECT_EQ(count("Login throttled for address: 192.168.0.7 (2 failed attempts)"), 1);
  EXPECT_EQ(count("Login throttled for user: somchai (3 failed attempts)"), 1);
  // The person from another machine waits the name's delay, and signing in clears it.
  db.outcome = kSomchai;
  // One second is past every wait above but well within the 10 s window, so the name still has its
  // 4 failures. The new address has none, which leaves the name's flat 100 ms as the whole wait.
  now += 1s;
  EXPECT_EQ(attempt("192.168.0.9:1", "", "USER=somchai&PASS=secret").first, 100ms);
  db.outcome = base::makeError(std::string(sql::kNoRows), make_error_code(sql::Errc::kNoRows));
  // "Somchai" is counted together with "somchai", so a wait of 0 shows that the success cleared
  // the name; its 4 failures would otherwise cost 100 ms.
  EXPECT_EQ(attempt("192.168.0.10:1", "", "USER=Somchai&PASS=x").first, 0ms);
  // A database failure is no guess: not counted.
  db.outcome = base::makeError("dial tcp: connection refused");
  // Five attempts are more than the 2 free failures of an address; if they were counted, the third
  // would have to wait 100 ms.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(attempt("192.168.0.12:1", "", "USER=malee&PASS=x").first, 0ms);
  // Over-long names count by address only.
  for (int i = 0; i < 5; ++i) attempt("192.168.0.11:1", "", "USER=" + std::string(300, 'n') + "&PASS=x");
  // The two names are "somchai", counted anew by the failure after the success, and "malee", from
  // the one wrong password earlier. The long name adds none.
  EXPECT_EQ(signIn.throttle().namesKept(), 2u);
}

TEST(Logout, DeletesTheCookieForAnyMethod) {
  SessionStore store = testStore();
  auto handler = makeLogoutHandler(store);
  const std::string name(sessionCookieName);
  const std::pair<const char*, std::string> cases[] = {
      {"GET", ""}, {"POST", ""}, {"DELETE", ""}, {"GET", name + "=" + *store.encode(name, {{"user_id", "1"}})},
      {"GET", name + "=forged"},
  };
  // A missing, a valid and a forged cookie must give the same answer, so signing out does not
  // depend on the session being readable.
  for (const auto& [method, cookie] : cases) {
    std::string headers = cookie.empty() ? "" : "Cookie: " + cookie + "\r\n";
    auto t = http::testing::makeRequest(method, "/logout", headers);
    Answer a = serve(handler, t.request);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.get("Location"), "/quorval/index.html");
    // Compares the full list of Set-Cookie headers, so a second cookie next to the deleting one
    // would fail the test too.
    EXPECT_EQ(a.headers.values("Set-Cookie"),
              (std::vector<std::string_view>{
                  "tavin-session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Secure; SameSite=None; HttpOnly"}))
        << method << " " << cookie;
  }
  EXPECT_EQ(store.options().maxAge, 2592000);  // the store's settings stay
}

}  // namespace
}  // namespace auth
