// A database for handler tests: a real pool over fake connections whose
// replies a test scripts per statement, and which records every statement
// with its arguments. No server, no ODBC.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sql.h"

namespace sql::testing {

// A column value; nullopt is NULL, which fails the read of its row.
using Cell = std::optional<std::string>;

// The reply to one statement: an error, or a result set whose cursor may
// fail after failAfter rows.
struct Reply {
  std::optional<std::string> error;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  std::optional<size_t> failAfter;
};

struct Call {
  std::string statement;
  std::vector<std::string> args;
};

class ScriptedDatabase {
 public:
  using Script = std::function<Reply(std::string_view statement, const std::vector<std::string>& args)>;
  explicit ScriptedDatabase(Script script);

  // The pool the handlers under test get.
  std::shared_ptr<Pool> pool() const { return pool_; }
  // Every statement run so far, in order.
  std::vector<Call> calls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace sql::testing
