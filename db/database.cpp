/*
 * Passes the connection string on to the SQL library's pool.
 */
#include "db/database.h"

namespace db {

base::Result<std::shared_ptr<sql::Pool>> open(std::string_view connStr) { return sql::Pool::open(connStr); }

}  // namespace db
