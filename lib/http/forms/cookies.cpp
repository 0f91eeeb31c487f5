#include "lib/http/forms/cookies.h"

#include "lib/http/message/byte_check.h"
#include "lib/http/message/http_date.h"
#include "lib/http/message/syntax.h"

namespace http {
namespace {

// cookie-octet of RFC 6265: visible ASCII except DQUOTE, comma, semicolon
// and backslash.
bool isCookieOctet(unsigned char c) {
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Values as browsers really send them: interior spaces and commas are common
// enough (cookies set by other software) that refusing them would drop
// cookies for no gain; the reader only needs ";" to separate pairs.
bool isLenientCookieValue(std::string_view v) {
  // Sixteen at a time while the bytes are plain cookie octets (a session
  // cookie is a few hundred of them); the rest byte by byte.
  for (size_t i = detail::plainVisiblePrefix(v.data(), v.size(), '"', ',', ';', '\\'); i < v.size(); ++i) {
    unsigned char c = v[i];
    if (isCookieOctet(c)) continue;
    if ((c == ' ' || c == ',') && i > 0 && i + 1 < v.size()) continue;
    return false;
  }
  return true;
}

// Attribute values (Path, Domain): anything visible except ";".
bool isAttributeValue(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c >= 0x7f || c == ';') return false;
  return true;
}

}  // namespace

base::Result<std::string> formatSetCookie(const Cookie& c) {
  if (!isToken(c.name)) return base::makeError("invalid cookie name");
  for (unsigned char ch : c.value)
    if (!isCookieOctet(ch)) return base::makeError("invalid byte in value of cookie " + c.name);
  if (!isAttributeValue(c.path)) return base::makeError("invalid cookie path");
  if (!isAttributeValue(c.domain)) return base::makeError("invalid cookie domain");

  std::string out = c.name;
  out += '=';
  out += c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (!c.domain.empty()) out += "; Domain=" + c.domain;
  if (c.expires) out += "; Expires=" + formatHttpDate(*c.expires);
  if (c.maxAge > 0)
    out += "; Max-Age=" + std::to_string(c.maxAge);
  else if (c.maxAge < 0)
    out += "; Max-Age=0";
  if (c.secure) out += "; Secure";
  switch (c.sameSite) {
    case SameSite::kUnset: break;
    case SameSite::kLax: out += "; SameSite=Lax"; break;
    case SameSite::kStrict: out += "; SameSite=Strict"; break;
    case SameSite::kNone: out += "; SameSite=None"; break;
  }
  if (c.httpOnly) out += "; HttpOnly";
  return out;
}

namespace {

// Calls take(name, value) for each well-formed pair of one Cookie header, in
// order, as views of the header.
template <class Take>
void eachCookie(std::string_view header, Take&& take) {
  forEachItem(header, ';', [&](std::string_view pair) {
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view name = trimOws(pair.substr(0, eq));
    std::string_view value = trimOws(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (isToken(name) && isLenientCookieValue(value)) take(name, value);
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> out;
  eachCookie(header, [&](std::string_view name, std::string_view value) { out.emplace_back(name, value); });
  return out;
}

std::vector<std::pair<std::string, std::string>> readCookies(const Headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : headers.values("Cookie")) {
    auto pairs = parseCookieHeader(line);
    for (auto& p : pairs) out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> findCookie(const Headers& headers, std::string_view name) {
  // The first pair of that name, read as views: no list of copies is built.
  std::optional<std::string> found;
  for (const auto& [field, line] : headers) {
    if (!equalsIgnoreCase(field, "Cookie")) continue;
    eachCookie(line, [&](std::string_view n, std::string_view v) {
      if (!found && n == name) found.emplace(v);
    });
    if (found) break;
  }
  return found;
}

}  // namespace http
