// The records read from the business database, with fields named after the
// columns they come from.
#pragma once

#include <string>
#include <string_view>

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

// One branch office of TAVINDB.dbo.BRANCH: kept (Text = std::string), or
// as views of the row it is being read from (BranchView).
template <class Text>
struct BasicBranch {
  Text PR_CODE;
  Text BR_NAME;
  Text ADDRESS;
  Text MOBILE;
  Text GPS_N;  // column gps_n
  Text GPS_E;  // column gps_e
};
using Branch = BasicBranch<std::string>;
using BranchView = BasicBranch<std::string_view>;

// One province of TAVINDB.dbo.PROV.
struct Province {
  std::string PR_CODE;
  std::string PR_NAME;
};

}  // namespace db
