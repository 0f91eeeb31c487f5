// The branch directory's records, filled from the same-named columns.
#pragma once

#include <string>

namespace branches {

struct Branch {
  std::string PR_CODE;
  std::string BR_NAME;
  std::string ADDRESS;
  std::string MOBILE;
  std::string GPS_N;  // column gps_n
  std::string GPS_E;  // column gps_e
};

struct Province {
  std::string PR_CODE;
  std::string PR_NAME;
};

}  // namespace branches
