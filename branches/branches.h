// The branch lookup (/api/branches?pr_code=..) and the province list of the
// public branches page. Neither needs a signed-in user.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "branches/records.h"
#include "lib/http/handler.h"
#include "lib/sql/sql.h"

namespace branches {

// Answers the branches of one province as JSON.
http::Handler makeBranchesHandler(std::shared_ptr<sql::Pool> pool);

// The provinces offered on the branches page, ordered by name; nothing when
// the query fails (the page is then rendered without the list).
std::optional<std::vector<Province>> loadProvinces(sql::Pool& pool);

}  // namespace branches
