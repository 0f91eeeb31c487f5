// The records read from the business database, with fields named after the
// columns they come from.
#pragma once

#include <string>

namespace db {

// One row of TAVINDB.dbo.EMPLOYEE as sign-in reads it.
struct Employee {
  std::string EMP_ID;
  std::string US_NAME;
  std::string BARCODE;
  std::string US_PASSWD;
  std::string TNAME;
  std::string FNAME;
  std::string LNAME;
  std::string NICK;
};

// One branch office of TAVINDB.dbo.BRANCH.
struct Branch {
  std::string PR_CODE;
  std::string BR_NAME;
  std::string ADDRESS;
  std::string MOBILE;
  std::string GPS_N;  // column gps_n
  std::string GPS_E;  // column gps_e
};

// One province of TAVINDB.dbo.PROV.
struct Province {
  std::string PR_CODE;
  std::string PR_NAME;
};

}  // namespace db
