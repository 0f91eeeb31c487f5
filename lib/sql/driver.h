// What the pool needs from a database connection. The ODBC layer implements
// it; the pool's tests implement it with fakes, so the rules for idle
// connections and retries are checked without a server.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/sql/sql.h"

namespace sql::driver {

// A result set being read. Destroying it releases the statement (the rest
// of the reply is discarded), after which its connection is free again.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // The names of the columns in select order.
  virtual const std::vector<std::string>& columns() const = 0;
  // Moves to the next row: true when there is one, false at the end, an
  // error when reading the reply failed.
  virtual base::Result<bool> next() = 0;
  // The current row's columns as text, valid until the next call of
  // next() or the cursor's end; a NULL fails the read.
  virtual base::Result<std::span<const std::string_view>> view() = 0;
};

struct Execution {
  std::unique_ptr<Cursor> cursor;  // on success
  std::optional<base::Error> error;
  // The connection failed before the statement got any reply (as far as the
  // driver can tell): the statement may be tried again elsewhere.
  bool badConnection = false;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Sends a statement; with arguments they bind to @p1, @p2, ... as
  // Unicode text, without them it goes as a plain batch.
  virtual Execution execute(std::string_view statement, const std::vector<std::string>& args) = 0;
  // False once the connection is known to be broken; such a connection is
  // closed instead of going back to the pool.
  virtual bool usable() = 0;
};

// Opens and logs in a new connection.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual base::Result<std::unique_ptr<Conn>> connect() = 0;
};

// A pool over any connector.
std::shared_ptr<Pool> makePool(std::unique_ptr<Connector> connector);

}  // namespace sql::driver
