// Cookies after RFC 6265: reading the Cookie header of a request and writing
// a Set-Cookie header for an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/http/message/headers.h"

namespace http {

enum class SameSite { kUnset, kLax, kStrict, kNone };

// A cookie to be set. Attributes left empty (or zero) are not written.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<int64_t> expires;  // seconds since 1970 (UTC)
  // Max-Age: 0 writes nothing, a positive value "Max-Age=N", a negative one
  // "Max-Age=0" (the browser drops the cookie at once).
  int64_t maxAge = 0;
  bool httpOnly = false;
  bool secure = false;
  SameSite sameSite = SameSite::kUnset;
};

// The Set-Cookie header value:
//   name=value; Path=..; Domain=..; Expires=..; Max-Age=..; Secure; SameSite=..; HttpOnly
// Fails when the name is not a token, or the value, path or domain holds a
// byte that could break out of its place (";", control bytes, ...), so that
// outside text can never split the header or add attributes.
base::Result<std::string> formatSetCookie(const Cookie& cookie);

// The cookie pairs of one Cookie header value, in order. Pairs that are not
// name=value with a token name and a cookie value are skipped; a value in
// double quotes loses its quotes.
std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view header);

// Every cookie pair of every Cookie header of a request, in order.
std::vector<std::pair<std::string, std::string>> readCookies(const Headers& headers);

// The value of the first cookie with that name (names compare exactly).
std::optional<std::string> findCookie(const Headers& headers, std::string_view name);

}  // namespace http
