// Sign-in and sign-out. The sign-in form posts USER and PASS to /login; the
// employee is looked up in the employee table and, when found, the session
// cookie gets the employee's id and names. /logout deletes the cookie.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session.h"
#include "lib/base/result.h"
#include "lib/http/handler.h"
#include "lib/sql/sql.h"

namespace auth {

// One row of TAVINDB.dbo.EMPLOYEE as sign-in reads it.
struct Employee {
  std::string EMP_ID;
  std::string US_NAME;
  std::string BARCODE;
  std::string US_PASSWD;
  std::string TNAME;
  std::string FNAME;
  std::string LNAME;
  std::string NICK;
};

// A single-row query: the first row, or the error sql::kNoRows. The handlers
// reach the database only through this, so that tests can stand in for it.
using RowQuery = std::function<base::Result<sql::Row>(std::string_view statement,
                                                      const std::vector<std::string>& args)>;

// Route "/login". The store is copied (it is immutable and small).
http::Handler makeLoginHandler(RowQuery queryRow, const SessionStore& store);
// Route "/login", on the shared database pool.
inline http::Handler makeLoginHandler(std::shared_ptr<sql::Pool> pool, const SessionStore& store) {
  return makeLoginHandler(
      [pool = std::move(pool)](std::string_view statement, const std::vector<std::string>& args) {
        return pool->queryRow(statement, args);
      },
      store);
}

// Route "/logout", any method.
http::Handler makeLogoutHandler(const SessionStore& store);

}  // namespace auth
