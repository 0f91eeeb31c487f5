// The business database handle: one connection pool for the whole process,
// opened at start-up by the program entry and handed to the handlers that
// need it. Nothing here is global.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/result.h"
#include "lib/sql/sql.h"

namespace db {

// Opens the pool from the connection string. It only parses and checks the
// string; it does not connect (ping the result for that).
base::Result<std::shared_ptr<sql::Pool>> open(std::string_view connStr);

}  // namespace db
