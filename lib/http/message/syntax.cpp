/*
 * Each helper works on the bytes of a view without copying them: isToken asks isTchar about every
 * byte, and listHasToken compares the trimmed items that forEachListItem passes to it.
 */
#include "lib/http/message/syntax.h"

#include "lib/http/message/headers.h"

namespace http {

bool isTchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTchar(c)) return false;
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
  return s;
}

bool listHasToken(std::string_view list, std::string_view token) {
  bool found = false;
  // forEachListItem cannot be stopped early, so the flag holds on to a match while the remaining
  // items still pass by.
  forEachListItem(list, [&](std::string_view item) { found = found || equalsIgnoreCase(item, token); });
  return found;
}

}  // namespace http
