// The local calendar time, as the system's time zone reads it: the time
// stamps of log lines and the date the pages show.
#pragma once

#include <ctime>

namespace base {

std::tm localNow();

}  // namespace base
