/*
 * Puts the date text together from the fields as given, without checking the day against the
 * month.
 */
#include "pages/thai_date.h"

namespace pages {

const char* const thaiMonths[12] = {
    "มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน",
    "กรกฎาคม", "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม",
};

std::string thaiDate(const std::tm& t) {
  int month = t.tm_mon;
  // Keeps the index inside the table; an out-of-range month shows as January.
  if (month < 0 || month > 11) month = 0;
  return std::to_string(t.tm_mday) + " " + thaiMonths[month] + " " + std::to_string(t.tm_year + 1900 + 543);
}

}  // namespace pages
