// Sign-in and sign-out. The sign-in form posts USER and PASS to /login; the
// employee is looked up in the employee table and, when found, the session
// cookie gets the employee's id and names. /logout deletes the cookie.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session.h"
#include "auth/sign_in_throttle.h"
#include "lib/http/handler.h"
#include "lib/sql/sql.h"

namespace auth {

// The most bytes of USER or PASS that can name an employee or be a
// password: the employee table holds user names and passwords of at most
// 50 characters and badge numbers of 20 (in UTF-8, Thai letters take 3
// bytes: 150). A longer field is an invalid sign-in without a query.
inline constexpr size_t kMaxCredentialBytes = 256;

struct SignInOptions {
  // Connections from these addresses are proxies whose X-Forwarded-For
  // names the client (client_address.h).
  std::vector<std::string> trustedProxies;
  SignInThrottleOptions throttle = serverThrottleOptions();
  std::function<ThrottleClock::time_point()> now = [] { return ThrottleClock::now(); };
};

// Sign-in with its throttle: the handler of "/login", and the wait a
// sign-in gets before it is checked (ServerOptions::holdBefore), which
// reads the form and counts the attempt; the handler then checks it,
// clearing the counts on success. A sign-in that no wait was asked for
// (tests that call the handler alone) is checked without the throttle.
class SignIn {
 public:
  SignIn(std::shared_ptr<sql::Pool> pool, SessionStore store, SignInOptions options = {});
  http::Handler handler();
  std::chrono::milliseconds holdBefore(http::Request& r);
  const SignInThrottle& throttle() const { return throttle_; }

 private:
  std::shared_ptr<sql::Pool> pool_;
  SessionStore store_;
  SignInOptions options_;
  SignInThrottle throttle_;
};

// Route "/login", on the shared database pool, without the throttle. The
// store is copied (it is immutable and small).
http::Handler makeLoginHandler(std::shared_ptr<sql::Pool> pool, const SessionStore& store);

// Route "/logout", any method.
http::Handler makeLogoutHandler(const SessionStore& store);

}  // namespace auth
