// Signed session cookies. Who is signed in is kept in the browser, in one
// cookie that carries a small map of text values and a time stamp, signed
// with HMAC-SHA256 (not encrypted). The server keeps no session table.
//
// Cookie value, built on save:
//   P = the value map as a JSON object of strings
//   V = base64url(P) with "=" padding
//   T = seconds since 1970 in decimal
//   M = HMAC-SHA256(key, name "|" T "|" V), the raw 32 bytes
//   value = base64url(T "|" V "|" M) with "=" padding, at most 4096 characters
// The cookie name is signed but not stored, so a value cannot be moved to a
// cookie of another name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/crypto/hmac_sha256.h"
#include "lib/http/answers/response_writer.h"
#include "lib/http/forms/cookies.h"
#include "lib/http/message/request.h"

namespace auth {

// The one session cookie of the site.
inline constexpr std::string_view sessionCookieName = "tavin-session";

// Longest cookie value written or accepted.
inline constexpr size_t kMaxCookieValue = 4096;

// How far ahead of this server's clock a cookie's time stamp may lie: the
// clocks of two servers behind one front end (or one server's clock after a
// correction) may differ by this much. A stamp further ahead was not made by
// a server of this site with a sound clock; accepting it would let a cookie
// signed with a leaked key outlive its thirty days without end. Five minutes
// is the usual tolerance between clocks kept by NTP (Kerberos uses it too).
inline constexpr int64_t kMaxClockSkew = 300;

// Cookie settings of a session. A session has its own copy, so changing one
// session's maximum age (sign-out) affects no other.
struct CookieOptions {
  std::string path = "/";
  std::string domain;         // empty: no Domain attribute
  int64_t maxAge = 2592000;   // 30 days; negative deletes the cookie on save
  bool secure = true;
  bool httpOnly = true;       // no script in a page ever needs the sign-in
  http::SameSite sameSite = http::SameSite::kNone;
};

using SessionValues = std::map<std::string, std::string>;

struct Session {
  std::string name;
  SessionValues values;
  bool isNew = true;  // no accepted cookie was read for it
  CookieOptions options;

  // The value under key, or empty text.
  std::string get(std::string_view key) const;
};

// What Get gives: always a session; error set when a cookie was present but
// rejected (the session is then new and empty). Callers may ignore the error.
struct SessionLookup {
  std::shared_ptr<Session> session;
  std::optional<base::Error> error;
};

// Seconds since 1970 (UTC). Tests put in their own clock.
using Clock = std::function<int64_t()>;
int64_t systemClock();

// The process-wide session store: one signing key and the cookie settings.
// Immutable after creation and safe to share between request threads.
class SessionStore {
 public:
  // Fails on an empty key: cookies signed with no secret prove nothing.
  static base::Result<SessionStore> create(std::string hashKey, CookieOptions options = {},
                                           Clock clock = systemClock);

  // The session of that name for this request. The first call reads and
  // checks the cookie; later calls within the same request return the same
  // session object (kept in the request's context), so a value set by one
  // step is seen by the next.
  SessionLookup get(http::Request& request, std::string_view name = sessionCookieName) const;

  // Encodes the session and adds its Set-Cookie header to the answer. With a
  // negative maximum age the header deletes the cookie instead (empty value,
  // 1970 expiry, Max-Age=0). Fails, writing nothing, when the value would be
  // longer than 4096 characters.
  base::Status save(http::ResponseWriter& response, const Session& session) const;

  // The cookie value for the values, signed now (for save and for tests).
  base::Result<std::string> encode(std::string_view name, const SessionValues& values) const;
  // The values of a cookie value, after checking length, signature and age.
  base::Result<SessionValues> decode(std::string_view name, std::string_view cookieValue) const;

  const CookieOptions& options() const { return options_; }

 private:
  SessionStore(crypto::HmacSha256 mac, CookieOptions options, Clock clock);
  // M over name "|" T "|" V; empty when the crypto library failed.
  std::string sign(std::string_view name, std::string_view t, std::string_view v) const;

  crypto::HmacSha256 mac_;
  CookieOptions options_;
  Clock clock_;
};

// The session of this request (the cookie "tavin-session"), read once per
// request and shared by every step that asks; a missing, forged or expired
// cookie gives a new empty session. The access gate reads "user_id" from it.
std::shared_ptr<Session> requestSession(const SessionStore& store, http::Request& request);

// URL-safe base64 ("-" and "_") with "=" padding. Decoding is strict: the
// length must be a multiple of four, padding only at the end, and unused bits
// zero, so every value has exactly one accepted spelling.
std::string base64UrlEncode(std::string_view data);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace auth
