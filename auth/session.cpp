#include "auth/session.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "lib/base/utf8.h"

namespace auth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of each URL-safe base64 character; -1 for any other byte.
struct SextetTable {
  int8_t t[256] = {};
  constexpr SextetTable() {
    for (int c = 0; c < 256; ++c) t[c] = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr SextetTable kSextets;
inline int sextet(char c) { return kSextets.t[static_cast<unsigned char>(c)]; }

// A text that stands in JSON as it is, between quotes: well-formed UTF-8
// without quotes, backslashes or control characters.
bool isPlain(std::string_view s) {
  // One pass: what is below 0x80 is looked at here, the rest decoded.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = base::decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The values as serialize writes them: {"key":"value",...} without spaces,
// of plain texts, each key once. Such a text is read here directly; false
// for anything else, which goes to the general JSON reader (and gets its
// answer and its error texts).
bool readPlainObject(std::string_view text, SessionValues& values) {
  size_t i = 0, n = text.size();
  auto str = [&](std::string_view& out) {
    if (i >= n || text[i] != '"') return false;
    size_t b = ++i;
    while (i < n && text[i] != '"') ++i;
    if (i >= n) return false;
    out = text.substr(b, i - b);
    ++i;
    return isPlain(out);
  };
  if (n < 2 || text[0] != '{') return false;
  i = 1;
  if (text[i] == '}') return i + 1 == n;
  for (;;) {
    std::string_view k, v;
    if (!str(k) || i >= n || text[i++] != ':' || !str(v) || i >= n) return false;
    if (!values.emplace(std::string(k), std::string(v)).second) return false;
    char c = text[i++];
    if (c == '}') return i == n;
    if (c != ',') return false;
  }
}

// The value map as a JSON object of strings. Keys and values must be UTF-8
// text (JSON has no other strings); anything else fails the save.
base::Result<std::string> serialize(const SessionValues& values) {
  // Plain texts are written here, as the JSON library would write them;
  // the library escapes the rest and refuses what is not UTF-8.
  if (std::all_of(values.begin(), values.end(), [](const auto& kv) { return isPlain(kv.first) && isPlain(kv.second); })) {
    std::string out = "{";
    for (const auto& [k, v] : values) {
      if (out.size() > 1) out += ',';
      out += '"';
      out += k;
      out += "\":\"";
      out += v;
      out += '"';
    }
    out += '}';
    return out;
  }
  try {
    nlohmann::json obj = nlohmann::json::object();
    for (auto& [k, v] : values) obj[k] = v;
    return obj.dump();
  } catch (const std::exception&) {
    return base::makeError("session values are not valid UTF-8 text");
  }
}

base::Result<SessionValues> deserialize(std::string_view text) {
  {
    SessionValues values;
    if (readPlainObject(text, values)) return values;
  }
  try {
    auto obj = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (obj.is_discarded() || !obj.is_object()) return base::makeError("session values are not a JSON object");
    SessionValues values;
    for (auto& [k, v] : obj.items()) {
      if (!v.is_string()) return base::makeError("session value is not text");
      values[k] = v.get<std::string>();
    }
    return values;
  } catch (const std::exception&) {
    return base::makeError("session values cannot be read");
  }
}

std::string cacheKey(std::string_view name) { return "session/" + std::string(name); }

struct CachedLookup {
  std::shared_ptr<Session> session;
  std::optional<base::Error> error;
};

}  // namespace

std::string base64UrlEncode(std::string_view data) {
  std::string out((data.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    o[2] = kAlphabet[n >> 6 & 63];
    o[3] = kAlphabet[n & 63];
  }
  // One or two bytes left: two or three characters, the rest stays "=".
  if (const size_t rest = data.size() - i; rest > 0) {
    const uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    if (rest == 2) o[2] = kAlphabet[n >> 6 & 63];
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Padding, when there is any, ends the last group of four.
  int pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t groups = text.size() / 4;
  std::string out(groups * 3 - static_cast<size_t>(pad), '\0');
  char* o = out.data();
  const char* s = text.data();
  const size_t full = pad ? groups - 1 : groups;
  for (size_t g = 0; g < full; ++g, s += 4, o += 3) {
    int a = sextet(s[0]), b = sextet(s[1]), c = sextet(s[2]), d = sextet(s[3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    o[0] = static_cast<char>(v >> 16 & 255);
    o[1] = static_cast<char>(v >> 8 & 255);
    o[2] = static_cast<char>(v & 255);
  }
  if (pad) {
    int a = sextet(s[0]), b = sextet(s[1]), c = pad == 1 ? sextet(s[2]) : 0;
    if ((a | b | c) < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
    // The bits the padding leaves over must be zero.
    if (v & (pad == 2 ? 0xffff : 0xff)) return std::nullopt;
    o[0] = static_cast<char>(v >> 16 & 255);
    if (pad == 1) o[1] = static_cast<char>(v >> 8 & 255);
  }
  return out;
}

std::string Session::get(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

int64_t systemClock() { return static_cast<int64_t>(std::time(nullptr)); }

SessionStore::SessionStore(crypto::HmacSha256 mac, CookieOptions options, Clock clock)
    : mac_(std::move(mac)), options_(std::move(options)), clock_(std::move(clock)) {}

base::Result<SessionStore> SessionStore::create(std::string hashKey, CookieOptions options, Clock clock) {
  if (hashKey.empty()) return base::makeError("the session signing key is empty");
  if (!clock) clock = systemClock;
  // The key is prepared here, once; every cookie signed or checked later
  // starts from a copy of the keyed state.
  auto mac = crypto::HmacSha256::create(hashKey);
  if (!mac) return mac.error();
  return SessionStore(std::move(mac).value(), std::move(options), std::move(clock));
}

std::string SessionStore::sign(std::string_view name, std::string_view t, std::string_view v) const {
  return mac_.sign({name, "|", t, "|", v});
}

base::Result<std::string> SessionStore::encode(std::string_view name, const SessionValues& values) const {
  auto payload = serialize(values);
  if (!payload) return payload.error();
  std::string v = base64UrlEncode(*payload);
  std::string t = std::to_string(clock_());
  std::string m = sign(name, t, v);
  if (m.empty()) return base::makeError("session cookie could not be signed");
  std::string value = base64UrlEncode(t + "|" + v + "|" + m);
  if (value.size() > kMaxCookieValue) return base::makeError("session cookie value is too long");
  return value;
}

base::Result<SessionValues> SessionStore::decode(std::string_view name, std::string_view cookieValue) const {
  if (cookieValue.size() > kMaxCookieValue) return base::makeError("session cookie value is too long");
  auto raw = base64UrlDecode(cookieValue);
  if (!raw) return base::makeError("session cookie is not base64");
  std::string_view all = *raw;
  size_t bar1 = all.find('|');
  if (bar1 == std::string_view::npos) return base::makeError("session cookie is malformed");
  size_t bar2 = all.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos) return base::makeError("session cookie is malformed");
  std::string_view t = all.substr(0, bar1);
  std::string_view v = all.substr(bar1 + 1, bar2 - bar1 - 1);
  std::string_view m = all.substr(bar2 + 1);

  std::string expected = sign(name, t, v);
  if (expected.empty() || !crypto::constantTimeEqual(expected, m))
    return base::makeError("session cookie signature is not valid");

  int64_t stamp = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), stamp);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty())
    return base::makeError("session cookie time stamp is not a number");
  int64_t now = clock_();
  if (options_.maxAge > 0 && stamp < now - options_.maxAge) return base::makeError("session cookie has expired");
  if (stamp > now + kMaxClockSkew) return base::makeError("session cookie time stamp lies in the future");

  auto payload = base64UrlDecode(v);
  if (!payload) return base::makeError("session cookie values are not base64");
  return deserialize(*payload);
}

SessionLookup SessionStore::get(http::Request& request, std::string_view name) const {
  std::string key = cacheKey(name);
  if (request.context) {
    auto it = request.context->values.find(key);
    if (it != request.context->values.end()) {
      auto cached = std::static_pointer_cast<CachedLookup>(it->second);
      return {cached->session, cached->error};
    }
  }

  auto lookup = std::make_shared<CachedLookup>();
  lookup->session = std::make_shared<Session>();
  lookup->session->name = std::string(name);
  lookup->session->options = options_;
  if (auto value = http::findCookie(request.header, name)) {
    auto values = decode(name, *value);
    if (values) {
      lookup->session->values = std::move(*values);
      lookup->session->isNew = false;
    } else {
      lookup->error = values.error();
    }
  }
  if (request.context) request.context->values[key] = lookup;
  return {lookup->session, lookup->error};
}

std::shared_ptr<Session> requestSession(const SessionStore& store, http::Request& request) {
  return store.get(request, sessionCookieName).session;
}

base::Status SessionStore::save(http::ResponseWriter& response, const Session& session) const {
  http::Cookie cookie;
  cookie.name = session.name;
  cookie.path = session.options.path;
  cookie.domain = session.options.domain;
  cookie.maxAge = session.options.maxAge;
  cookie.secure = session.options.secure;
  cookie.httpOnly = session.options.httpOnly;
  cookie.sameSite = session.options.sameSite;
  if (session.options.maxAge < 0) {
    // Deleting: the browser drops the cookie, and a sign-out must not hand
    // out a freshly signed copy of the session it ends.
    cookie.expires = 1;
  } else {
    auto value = encode(session.name, session.values);
    if (!value) return value.error();
    cookie.value = std::move(*value);
    cookie.expires = clock_() + session.options.maxAge;
  }
  auto header = http::formatSetCookie(cookie);
  if (!header) return header.error();
  response.header().add("Set-Cookie", std::move(*header));
  return base::Status::success();
}

}  // namespace auth
