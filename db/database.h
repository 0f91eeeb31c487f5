// The business database handle: one connection pool for the whole process,
// opened at start-up and shared by every request.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/result.h"
#include "lib/sql/sql.h"

namespace db {

// Opens the process-wide pool from the connection string. It only parses and
// checks the string; it does not connect (ping the result for that). The
// pool is kept for pool() and also returned for callers that capture it.
base::Result<std::shared_ptr<sql::Pool>> open(std::string_view connStr);

// The pool opened last; empty before open().
std::shared_ptr<sql::Pool> pool();

// Installs a pool made elsewhere (tests).
void setPool(std::shared_ptr<sql::Pool> pool);

}  // namespace db
