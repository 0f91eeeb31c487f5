// Every statement the system sends to the business database, one function
// per question, each returning records. The database is only ever read.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "db/records.h"
#include "lib/base/result.h"
#include "lib/sql/sql.h"

namespace db {

// The active employee ('NM') whose user name or badge barcode is user and
// whose password is pass. The error sql::kNoRows when there is none; a NULL
// in any of the eight columns is an error like a database failure.
base::Result<Employee> findEmployee(sql::Pool& pool, std::string_view user, std::string_view pass);

// Hands each branch of one province that can be reached and found
// (telephone, position and address all present) to `each`, in the order the
// database returns them, as views of the row, valid during the call only.
// A row that cannot be read (a NULL name) is left out; a cursor that fails
// part-way ends the list like its last row would.
base::Status eachBranchOfProvince(sql::Pool& pool, std::string_view prCode,
                                  const std::function<void(const BranchView&)>& each);

// The provinces the company has branches in, ordered by name by the
// database's collation; unreadable rows are left out.
base::Result<std::vector<Province>> offeredProvinces(sql::Pool& pool);

}  // namespace db
