#include "db/tables.h"

#include <string>

namespace db {
namespace {

constexpr std::string_view kEmployeeQuery =
    "SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK "
    "FROM TAVINDB.dbo.EMPLOYEE "
    "WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3";

// Only branches with a way to reach and find them are listed.
constexpr std::string_view kBranchesQuery =
    "SELECT PR_CODE, BR_NAME, ADDRESS, MOBILE, gps_n, gps_e FROM TAVINDB.dbo.BRANCH "
    "WHERE PR_CODE = @p1 AND MOBILE IS NOT NULL AND gps_n IS NOT NULL AND gps_e IS NOT NULL "
    "AND ADDRESS IS NOT NULL";

// The provinces the company has branches in.
constexpr std::string_view kProvincesQuery =
    "SELECT PR_CODE, PR_NAME FROM TAVINDB.dbo.PROV "
    "WHERE PR_CODE IN ('13', '30', '31', '32', '36', '39', '40', '41', '42', '44', '46') "
    "ORDER BY PR_NAME";

// Hands every row of a result set of N columns to each, as views valid
// during the call; rows that cannot be read are skipped.
template <size_t N, class Each>
base::Status eachRow(base::Result<sql::Rows> rows, Each each) {
  if (!rows) return rows.error();
  while (rows->next()) {
    auto row = rows->view();
    if (row && row->size() == N) each(*row);
  }
  rows->close();
  return {};
}

}  // namespace

base::Result<Employee> findEmployee(sql::Pool& pool, std::string_view user, std::string_view pass) {
  auto row = pool.queryRow(kEmployeeQuery, {std::string(user), std::string(user), std::string(pass)});
  if (!row) return row.error();
  if (row->size() != 8) return base::makeError("employee query returned " + std::to_string(row->size()) + " columns");
  auto& c = *row;
  return Employee{std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3]),
                  std::move(c[4]), std::move(c[5]), std::move(c[6]), std::move(c[7])};
}

base::Status eachBranchOfProvince(sql::Pool& pool, std::string_view prCode,
                                  const std::function<void(const BranchView&)>& each) {
  return eachRow<6>(pool.query(kBranchesQuery, {std::string(prCode)}),
                    [&](sql::RowView c) { each(BranchView{c[0], c[1], c[2], c[3], c[4], c[5]}); });
}

base::Result<std::vector<Province>> offeredProvinces(sql::Pool& pool) {
  std::vector<Province> list;
  auto st = eachRow<2>(pool.query(kProvincesQuery),
                       [&](sql::RowView c) { list.push_back(Province{std::string(c[0]), std::string(c[1])}); });
  if (!st) return st.error();
  return list;
}

}  // namespace db
