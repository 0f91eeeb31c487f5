#include "auth/login.h"

#include "auth/client_address.h"
#include "auth/signed_in_user.h"
#include "db/tables.h"
#include "lib/base/log.h"
#include "lib/http/answers/answers.h"
#include "lib/http/forms/forms.h"

namespace auth {
namespace {

constexpr std::string_view kAttemptKey = "auth.sign-in";

// One sign-in as read and counted before it is checked; kept in the
// request's context from the wait to the handler.
struct Attempt {
  std::string user, pass;
  bool tooLong = false;  // USER or PASS cannot be in the employee table
  std::string address;   // the client, as the throttle counts it
  bool counted = false;  // the throttle counted it (a success clears the count)
  bool refused = false;  // not to be checked at all
  std::chrono::milliseconds retryAfter{0};
};

Attempt readAttempt(http::Request& r) {
  // Only the two fields are kept, whatever else the form holds.
  http::Values form = http::parseFormFields(r, {"USER", "PASS"});
  Attempt a;
  a.user = form.get("USER");
  a.pass = form.get("PASS");
  a.tooLong = a.user.size() > kMaxCredentialBytes || a.pass.size() > kMaxCredentialBytes;
  return a;
}

std::shared_ptr<Attempt> attemptOf(http::Request& r) {
  if (!r.context) return nullptr;
  auto it = r.context->values.find(kAttemptKey);
  return it == r.context->values.end() ? nullptr : std::static_pointer_cast<Attempt>(it->second);
}

void checkAttempt(sql::Pool& pool, const SessionStore& store, SignInThrottle* throttle, const Attempt& attempt,
                  http::ResponseWriter& w, http::Request& r) {
  if (attempt.refused) {
    // Too many attempts from its address wait already: this one is not
    // checked (nor logged: the start of the throttle was).
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(attempt.retryAfter).count();
    w.header().set("Retry-After", std::to_string(seconds < 1 ? 1 : seconds));
    http::plainError(w, "Too many sign-in attempts: try again in a little while", 429);
    return;
  }
  // A client that has gone gets no answer: its sign-in is not looked up.
  if (r.clientLeft && r.clientLeft()) {
    w.setCloseAfter();
    return;
  }
  const std::string& user = attempt.user;
  base::logf("Login attempt for user: %s", user);

  auto employee = attempt.tooLong ? base::Result<db::Employee>(base::makeError(
                                        std::string(sql::kNoRows), make_error_code(sql::Errc::kNoRows)))
                                  : db::findEmployee(pool, user, attempt.pass);
  if (!employee) {
    if (sql::isNoRows(employee.error())) {
      base::logf("Login failed for user: %s (Invalid credentials)", user);
      http::redirect(w, r, kSignInFailedPage, 303);
    } else {
      base::logf("Database error during login: %v", employee.error());
      if (throttle && attempt.counted) throttle->notChecked(attempt.address, std::string_view(user));
      http::plainError(w, "Database error", 500);
    }
    return;
  }
  const db::Employee& e = *employee;
  base::logf("Login successful for: %s (%s %s)", e.US_NAME, e.FNAME, e.LNAME);
  if (throttle && attempt.counted) throttle->succeeded(attempt.address, std::string_view(user));

  std::shared_ptr<Session> session = requestSession(store, r);
  writeSignedInUser(*session, {e.EMP_ID, e.US_NAME, e.FNAME + " " + e.LNAME});
  (void)store.save(w, *session);  // too large to save: signed-in redirect without a cookie
  http::redirect(w, r, kStartPage, 303);
}

void login(sql::Pool& pool, const SessionStore& store, SignInThrottle* throttle, http::ResponseWriter& w,
           http::Request& r) {
  if (r.method != "POST") {
    http::redirect(w, r, kSignInPage, 303);
    return;
  }
  std::shared_ptr<Attempt> attempt = throttle ? attemptOf(r) : nullptr;
  if (!attempt) attempt = std::make_shared<Attempt>(readAttempt(r));
  checkAttempt(pool, store, throttle, *attempt, w, r);
}

void logout(const SessionStore& store, http::ResponseWriter& w, http::Request& r) {
  std::shared_ptr<Session> session = requestSession(store, r);
  session->options.maxAge = -1;
  (void)store.save(w, *session);
  http::redirect(w, r, kSignInPage, 303);
}

}  // namespace

SignIn::SignIn(std::shared_ptr<sql::Pool> pool, SessionStore store, SignInOptions options)
    : pool_(std::move(pool)), store_(std::move(store)), options_(std::move(options)), throttle_(options_.throttle) {}

http::Handler SignIn::handler() {
  return [this](http::ResponseWriter& w, http::Request& r) { login(*pool_, store_, &throttle_, w, r); };
}

std::chrono::milliseconds SignIn::holdBefore(http::Request& r) {
  // A client that has gone costs no parsing of its form (up to 10 MiB);
  // the handler finds it gone too and stops.
  if (r.method != "POST" || (r.clientLeft && r.clientLeft())) return std::chrono::milliseconds{0};
  auto attempt = std::make_shared<Attempt>(readAttempt(r));
  attempt->address = clientAddress(r.remoteAddr, r.header, options_.trustedProxies);
  // A user name longer than any in the table is no one's: counted by
  // address only, and it takes no room among the names.
  const ThrottleDecision d =
      throttle_.attempt(attempt->address,
                        attempt->user.size() > kMaxCredentialBytes ? std::nullopt
                                                                   : std::optional<std::string_view>(attempt->user),
                        options_.now());
  if (d.addressStartsWaiting)
    base::logf("Login throttled for address: %s (%d failed attempts)", attempt->address, d.addressFailures);
  if (d.nameStartsWaiting)
    base::logf("Login throttled for user: %s (%d failed attempts)", attempt->user, d.nameFailures);
  attempt->refused = d.refused;
  attempt->retryAfter = d.retryAfter;
  attempt->counted = !d.refused;
  if (r.context) r.context->values[std::string(kAttemptKey)] = attempt;
  return d.refused ? std::chrono::milliseconds{0} : d.wait;
}

http::Handler makeLoginHandler(std::shared_ptr<sql::Pool> pool, const SessionStore& store) {
  return [pool = std::move(pool), store](http::ResponseWriter& w, http::Request& r) {
    login(*pool, store, nullptr, w, r);
  };
}

http::Handler makeLogoutHandler(const SessionStore& store) {
  return [store](http::ResponseWriter& w, http::Request& r) { logout(store, w, r); };
}

}  // namespace auth
