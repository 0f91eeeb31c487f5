/*
 * Converts the current time with the reentrant calls, whose argument orders differ.
 */
#include "lib/base/local_time.h"

namespace base {

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace base
