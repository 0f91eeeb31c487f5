#include "auth/login.h"

#include "lib/base/log.h"
#include "lib/http/answers.h"
#include "lib/http/forms.h"

namespace auth {
namespace {

constexpr std::string_view kEmployeeQuery =
    "SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK "
    "FROM TAVINDB.dbo.EMPLOYEE "
    "WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3";

constexpr std::string_view kSignInPage = "/quorval/index.html";
constexpr std::string_view kSignInFailed = "/quorval/index.html?error=invalid";
constexpr std::string_view kStartPage = "/quorval/main.html";

base::Result<Employee> findEmployee(const RowQuery& queryRow, const std::string& user,
                                    const std::string& pass) {
  auto row = queryRow(kEmployeeQuery, {user, user, pass});
  if (!row) return row.error();
  if (row->size() != 8) return base::makeError("employee query returned " + std::to_string(row->size()) + " columns");
  auto& c = *row;
  return Employee{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
}

void login(const RowQuery& queryRow, const SessionStore& store, http::ResponseWriter& w,
           http::Request& r) {
  if (r.method != "POST") {
    http::redirect(w, r, kSignInPage, 303);
    return;
  }
  http::Values form = http::parseForm(r);
  std::string user = form.get("USER");
  std::string pass = form.get("PASS");
  base::logf("Login attempt for user: %s", user);

  auto employee = findEmployee(queryRow, user, pass);
  if (!employee) {
    if (sql::isNoRows(employee.error())) {
      base::logf("Login failed for user: %s (Invalid credentials)", user);
      http::redirect(w, r, kSignInFailed, 303);
    } else {
      base::logf("Database error during login: %v", employee.error());
      http::plainError(w, "Database error", 500);
    }
    return;
  }
  const Employee& e = *employee;
  base::logf("Login successful for: %s (%s %s)", e.US_NAME, e.FNAME, e.LNAME);

  std::shared_ptr<Session> session = requestSession(store, r);
  session->values["user_id"] = e.EMP_ID;
  session->values["user_name"] = e.US_NAME;
  session->values["full_name"] = e.FNAME + " " + e.LNAME;
  (void)store.save(w, *session);  // too large to save: signed-in redirect without a cookie
  http::redirect(w, r, kStartPage, 303);
}

void logout(const SessionStore& store, http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<Session> session = requestSession(store, r);
  session->options.maxAge = -1;
  (void)store.save(w, *session);
  http::redirect(w, r, kSignInPage, 303);
}

}  // namespace

http::Handler makeLoginHandler(RowQuery queryRow, const SessionStore& store) {
  return [queryRow = std::move(queryRow), store](http::ResponseWriter& w, http::Request& r) {
    login(queryRow, store, w, r);
  };
}

http::Handler makeLogoutHandler(const SessionStore& store) {
  return [store](http::ResponseWriter& w, http::Request& r) { logout(store, w, r); };
}

}  // namespace auth
