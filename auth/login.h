// Sign-in and sign-out. The sign-in form posts USER and PASS to /login; the
// employee is looked up in the employee table and, when found, the session
// cookie gets the employee's id and names. /logout deletes the cookie.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "lib/http/handler.h"
#include "lib/sql/sql.h"

namespace auth {

// Route "/login", on the shared database pool. The store is copied (it is
// immutable and small).
http::Handler makeLoginHandler(std::shared_ptr<sql::Pool> pool, const SessionStore& store);

// Route "/logout", any method.
http::Handler makeLogoutHandler(const SessionStore& store);

}  // namespace auth
