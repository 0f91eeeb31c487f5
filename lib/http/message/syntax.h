// The small pieces of HTTP's grammar (RFC 9110 section 5.6) that every
// parser here shares: tokens, optional whitespace, comma-separated lists.
// One place each, so the request parser, the conditional and range readers,
// cookies, forms and the response writer agree on them.
#pragma once

#include <string_view>

namespace http {

// tchar: ALPHA, DIGIT and "!#$%&'*+-.^_`|~".
bool isTchar(unsigned char c);
// token: one or more tchar.
bool isToken(std::string_view s);

// OWS: spaces and horizontal tabs.
inline bool isOws(char c) { return c == ' ' || c == '\t'; }
// s without optional whitespace at either end.
std::string_view trimOws(std::string_view s);

// Calls f with each element of a list whose elements stand between
// separators, trimmed of optional whitespace; empty elements are passed too
// ("a,,b" gives "a", "", "b").
template <class F>
void forEachItem(std::string_view list, char separator, F f) {
  size_t i = 0;
  for (;;) {
    const size_t j = list.find(separator, i);
    f(trimOws(list.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i)));
    if (j == std::string_view::npos) return;
    i = j + 1;
  }
}

// The same for a comma-separated list, HTTP's "#rule".
template <class F>
void forEachListItem(std::string_view list, F f) {
  forEachItem(list, ',', f);
}

// True when an element of the list equals token without regard to case.
bool listHasToken(std::string_view list, std::string_view token);

}  // namespace http
