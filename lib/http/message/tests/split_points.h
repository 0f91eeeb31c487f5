// Bytes arrive from a socket in pieces of any size: a parser must read the
// same whichever way its input is cut. forEverySplit hands a test every cut
// of the input into a first and a second piece, the empty ones included.
#pragma once

#include <string_view>

namespace http::testing {

template <class F>
void forEverySplit(std::string_view bytes, F f) {
  for (size_t k = 0; k <= bytes.size(); ++k) f(bytes.substr(0, k), bytes.substr(k));
}

}  // namespace http::testing
