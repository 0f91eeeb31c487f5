/*
 * Percent-encoding, path cleaning and query parsing over plain bytes. The escaping functions share
 * appendEscape and differ in the bytes they keep; decoding goes through decodeComponent, which
 * gives up on the whole string at the first broken escape. cleanPath resolves dot elements with a
 * stack of views into its input. parseQuery hands an empty Values to parseQueryInto, which splits
 * before it decodes, so an encoded "&" or "=" stays data.
 */
#include "lib/http/message/url.h"

#include <algorithm>

namespace http {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// c has to be unsigned: 0xE0 then gives index 14 and digit E, where a negative char would shift to
// an index before the table.
void appendEscape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

std::optional<std::string> decodeComponent(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie within s: for "%4" i is 0, and 2 >= 2 refuses it.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> percentDecode(std::string_view s) { return decodeComponent(s, false); }

namespace {

// The bytes a path keeps as they are when escaped.
bool keptInPath(unsigned char c) {
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return isUnreserved(c);
  }
}

}  // namespace

bool escapesToItself(std::string_view path) {
  return std::all_of(path.begin(), path.end(), [](char c) { return keptInPath(static_cast<unsigned char>(c)); });
}

std::string escapePath(std::string_view path) {
  if (escapesToItself(path)) return std::string(path);
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (keptInPath(c))
      out += static_cast<char>(c);
    else
      appendEscape(out, c);
  }
  return out;
}

std::string escapeElementAscii(std::string_view element) {
  std::string out;
  out.reserve(element.size());
  for (unsigned char c : element) {
    // Bytes from 0x80 up stay raw, but a slash is escaped, so the result remains one path element.
    // "%" is escaped too: "%41" becomes "%2541".
    if (c >= 0x80 || (keptInPath(c) && c != '/'))
      out += static_cast<char>(c);
    else
      appendEscape(out, c);
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      appendEscape(out, c);
  }
  return out;
}

namespace {

// True when cleaning would give p back unchanged: a rooted path with no
// empty, "." or ".." element and no trailing slash. The common case, so it
// is told apart without building the pieces.
bool alreadyClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() == 1) return true;
  size_t start = 1;
  // i runs one past the last byte so that the final element is checked too. For "/a/" start is
  // then 3, the element is empty and the path is not clean.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string_view el = p.substr(start, i - start);
    if (el.empty() || el == "." || el == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (alreadyClean(p)) return std::string(p);
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." kept in an unrooted path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // Only elements above the kept ".." may be popped: in "../x/.." the last one removes x, and
      // dotdots of 1 protects the first. In a rooted path dotdots stays 0, and a ".." with nothing
      // to pop is dropped.
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // An unrooted path can cancel out entirely, as "a/.." does.
  return out.empty() ? std::string(".") : out;
}

std::optional<std::string> Values::first(std::string_view name) const {
  for (const auto& [k, v] : pairs_)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> Values::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_)
    if (k == name) out.push_back(v);
  return out;
}

bool Values::wants(std::string_view name) const {
  // An empty only_ means no filter, so every name is wanted.
  if (only_.empty()) return true;
  for (const std::string& n : only_)
    if (n == name) return true;
  return false;
}

Values parseQuery(std::string_view raw, bool* ok) {
  Values values;
  parseQueryInto(raw, values, ok);
  return values;
}

void parseQueryInto(std::string_view raw, Values& values, bool* ok) {
  // ok may be null. It starts true and a bad pair merely clears it, so the pairs after that one
  // are still read.
  if (ok) *ok = true;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t j = raw.find('&', i);
    if (j == std::string_view::npos) j = raw.size();
    std::string_view pair = raw.substr(i, j - i);
    i = j + 1;
    if (!pair.empty()) {
      if (pair.find(';') != std::string_view::npos) {
        if (ok) *ok = false;
      } else {
        size_t eq = pair.find('=');
        // Without "=" eq is npos and the whole pair becomes the name, so "flag" is stored with an
        // empty value.
        std::string_view k = pair.substr(0, eq);
        std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto dk = decodeComponent(k, true);
        if (dk && !values.wants(*dk)) {
          // Not kept: only whether its value decodes still counts for ok.
          if (ok && !decodeComponent(v, true)) *ok = false;
        } else if (auto dv = decodeComponent(v, true); dk && dv) {
          values.add(std::move(*dk), std::move(*dv));
        } else if (ok) {
          *ok = false;
        }
      }
    }
    // No "&" was left, so this was the last pair; after a trailing "&" it is an empty one.
    if (j == raw.size()) break;
  }
}

}  // namespace http
