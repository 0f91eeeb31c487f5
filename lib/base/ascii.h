// Letter case in ASCII only: header names, tokens, file name endings and
// the like are compared and folded with these, never with the C library's
// locale-dependent functions. Bytes outside A-Z (UTF-8 among them) are
// left as they are.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// a and b are the same text but for the case of ASCII letters.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// s with its ASCII letters in lower case.
inline std::string asciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace base
