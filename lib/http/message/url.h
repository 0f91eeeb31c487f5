// URL pieces: percent decoding and encoding, lexical path cleaning, query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Decodes %XX escapes; nothing else changes ("+" stays "+"). Empty on a bad escape.
std::optional<std::string> percentDecode(std::string_view s);

// The default encoded form of a decoded path: letters, digits, "-_.~" and
// "$&+,/:;=@" stay, every other byte becomes %XX (upper-case hex).
std::string escapePath(std::string_view path);
// One path element (a file or folder name) for a redirect's Location: the
// ASCII bytes escapePath escapes ("?", "#", "%", spaces, controls) become %XX,
// so the name reads back as itself; bytes from 0x80 are left to the redirect
// answer, which writes them in its own escapes.
std::string escapeElementAscii(std::string_view element);
// True when escapePath(path) == path, and so (having no "%") path is also its
// own decoding: the usual request path.
bool escapesToItself(std::string_view path);

// Encoding of a query component: letters, digits and "-_.~" stay, space
// becomes "+", every other byte %XX.
std::string queryEscape(std::string_view s);

// Lexical cleaning of a slash-separated path: repeated "/" collapse, "."
// elements go, ".." removes the element before it (never above the root of a
// rooted path), no trailing "/" except for the root. "" becomes ".".
std::string cleanPath(std::string_view p);

// Ordered name/value pairs of a query string or URL-encoded form.
class Values {
 public:
  Values() = default;
  // Values that keep only the pairs under these names (none: every pair).
  // Parsing a form of a million pairs into them costs no more memory than
  // the pairs asked for.
  explicit Values(std::vector<std::string> only) : only_(std::move(only)) {}

  // Whether a pair under this name is kept.
  bool wants(std::string_view name) const;
  // First value under the name, or nothing.
  std::optional<std::string> first(std::string_view name) const;
  std::string get(std::string_view name) const { return first(name).value_or(""); }
  std::vector<std::string> all(std::string_view name) const;
  void add(std::string name, std::string value) {
    if (wants(name)) pairs_.emplace_back(std::move(name), std::move(value));
  }
  bool has(std::string_view name) const { return first(name).has_value(); }
  size_t size() const { return pairs_.size(); }
  auto begin() const { return pairs_.begin(); }
  auto end() const { return pairs_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::vector<std::string> only_;
};

// Parses "a=1&b=2" ("+" is a space, %XX decoded). Pairs that cannot be
// decoded, or that hold a ";", are skipped; ok is cleared when that happens.
Values parseQuery(std::string_view raw, bool* ok = nullptr);
// The same, adding the pairs to out (a value is decoded only when out
// wants its name).
void parseQueryInto(std::string_view raw, Values& out, bool* ok = nullptr);

}  // namespace http
