#include "auth/login.h"

#include "auth/signed_in_user.h"
#include "db/tables.h"
#include "lib/base/log.h"
#include "lib/http/answers/answers.h"
#include "lib/http/forms/forms.h"

namespace auth {
namespace {

void login(sql::Pool& pool, const SessionStore& store, http::ResponseWriter& w,
           http::Request& r) {
  if (r.method != "POST") {
    http::redirect(w, r, kSignInPage, 303);
    return;
  }
  // Only the two fields are kept, whatever else the form holds.
  http::Values form = http::parseFormFields(r, {"USER", "PASS"});
  std::string user = form.get("USER");
  std::string pass = form.get("PASS");
  base::logf("Login attempt for user: %s", user);

  auto employee = db::findEmployee(pool, user, pass);
  if (!employee) {
    if (sql::isNoRows(employee.error())) {
      base::logf("Login failed for user: %s (Invalid credentials)", user);
      http::redirect(w, r, kSignInFailedPage, 303);
    } else {
      base::logf("Database error during login: %v", employee.error());
      http::plainError(w, "Database error", 500);
    }
    return;
  }
  const db::Employee& e = *employee;
  base::logf("Login successful for: %s (%s %s)", e.US_NAME, e.FNAME, e.LNAME);

  std::shared_ptr<Session> session = requestSession(store, r);
  writeSignedInUser(*session, {e.EMP_ID, e.US_NAME, e.FNAME + " " + e.LNAME});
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

http::Handler makeLoginHandler(std::shared_ptr<sql::Pool> pool, const SessionStore& store) {
  return [pool = std::move(pool), store](http::ResponseWriter& w, http::Request& r) { login(*pool, store, w, r); };
}

http::Handler makeLogoutHandler(const SessionStore& store) {
  return [store](http::ResponseWriter& w, http::Request& r) { logout(store, w, r); };
}

}  // namespace auth
