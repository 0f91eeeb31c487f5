// Text joined from constant pieces when the program is compiled, so that
// names built on one another (a folder and the files in it) are written
// once: joinText({"/", kFolder, "/index.html"}).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace base {

struct ConstText {
  // Room enough for the site's file names; a longer join does not compile.
  char chars[96] = {};
  size_t size = 0;
  constexpr std::string_view view() const { return {chars, size}; }
  constexpr operator std::string_view() const { return view(); }
};

consteval ConstText joinText(std::initializer_list<std::string_view> parts) {
  ConstText t;
  for (std::string_view part : parts)
    for (char c : part) t.chars[t.size++] = c;
  return t;
}

}  // namespace base
