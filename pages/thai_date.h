// Today's date as the site shows it: day, Thai month name, Buddhist-era year.
#pragma once

#include <ctime>
#include <string>

namespace pages {

// Month names, January first (UTF-8).
extern const char* const thaiMonths[12];

// "5 มีนาคม 2568" for 5 March 2025 (year + 543, no leading zero on the day).
std::string thaiDate(const std::tm& local);

}  // namespace pages
