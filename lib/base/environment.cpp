/*
 * Looks up one variable and keeps unset (an empty optional) apart from set but empty (an empty
 * string). Only the Windows branch can return an error.
 */
#include "lib/base/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "lib/base/utf8.h"
#else
#include <cstdlib>
#endif

namespace base {

#ifdef _WIN32

Result<std::optional<std::string>> environmentValue(const char* name) {
  std::wstring wideName;
  for (const char* c = name; *c; ++c) wideName += static_cast<wchar_t>(static_cast<unsigned char>(*c));  // names are ASCII
  std::wstring value(256, L'\0');
  for (;;) {
    // A return of 0 means either unset or empty, and only the error code tells which, so a stale
    // one must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::optional<std::string>();
      value.clear();  // set and empty
      break;
    }
    if (n < value.size()) {  // n is the length without the terminator
      value.resize(n);
      break;
    }
    // Here n counts the terminator: 300 characters ask for 301. The loop then reads again, since
    // the value may have grown meanwhile.
    value.assign(n, L'\0');  // too small: n is the room it needs
  }
  auto text = utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
  if (!text)
    return makeError(std::string("the environment variable ") + name +
                     " holds text that is not valid UTF-16 (half of a surrogate pair)");
  return std::optional<std::string>(std::move(*text));
}

#else

Result<std::optional<std::string>> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(v);
}

#endif

}  // namespace base
