// The system's own words for an error number, for log lines and error texts
// ("listen tcp :9902: bind: Address already in use").
#pragma once

#include <string>

namespace base {

// code: errno on Linux; a Win32 or Winsock error code on Windows (the text
// comes from FormatMessage, in UTF-8, without the trailing line break).
std::string systemErrorText(int code);

}  // namespace base
