/*
 * Feeds a real pool from a script instead of a server. The pool asks the connector for
 * connections; each connection records a statement, calls the script and turns the reply into an
 * error or a cursor over its rows. Connector, connections and the database object share one state,
 * which lives as long as the last of them.
 */
#include "lib/sql/testing.h"

#include "lib/sql/driver.h"
#include "lib/sql/errors.h"
#include "lib/sql/text.h"

namespace sql::testing {

struct ScriptedDatabase::State {
  Script script;
  // Guards calls alone; script is set before the pool exists and not changed afterwards.
  mutable std::mutex mu;
  std::vector<Call> calls;
};

namespace {

class ScriptedCursor final : public driver::Cursor {
 public:
  explicit ScriptedCursor(Reply reply) : reply_(std::move(reply)) {}
  const std::vector<std::string>& columns() const override { return reply_.columns; }
  base::Result<bool> next() override {
    // Checked before the end of the rows: with two rows, failAfter 2 gives both and then fails
    // instead of ending, and failAfter 0 fails the first next().
    if (reply_.failAfter && at_ == *reply_.failAfter)
      return base::makeError("mssql: lost the connection with host 'fake:1433': Read from the server failed",
                             make_error_code(Errc::kConnectionLost));
    if (at_ >= reply_.rows.size()) return false;
    ++at_;
    return true;
  }
  base::Result<std::span<const std::string_view>> view() override {
    // Needs a next() that returned true: at_ counts the rows handed out, so the current one is at_
    // - 1.
    const auto& cells = reply_.rows[at_ - 1];
    view_.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (!cells[i]) return base::makeError(nullScanError(i, i < reply_.columns.size() ? reply_.columns[i] : ""), make_error_code(Errc::kNullColumn));
      view_.push_back(*cells[i]);
    }
    return std::span<const std::string_view>(view_);
  }

 private:
  Reply reply_;
  std::vector<std::string_view> view_;
  size_t at_ = 0;
};

class ScriptedConn final : public driver::Conn {
 public:
  explicit ScriptedConn(std::shared_ptr<ScriptedDatabase::State> state) : state_(std::move(state)) {}
  driver::Execution execute(std::string_view statement, const std::vector<std::string>& args) override {
    {
      std::lock_guard lock(state_->mu);
      state_->calls.push_back({std::string(statement), args});
    }
    // Runs outside the lock, so a script may call calls() itself, and scripts for statements on
    // different threads may overlap.
    Reply reply = state_->script(statement, args);
    driver::Execution run;
    if (reply.error)
      run.error = base::makeError(*reply.error, make_error_code(Errc::kServer));
    else
      run.cursor = std::make_unique<ScriptedCursor>(std::move(reply));
    return run;
  }
  bool usable() override { return true; }

 private:
  std::shared_ptr<ScriptedDatabase::State> state_;
};

class ScriptedConnector final : public driver::Connector {
 public:
  explicit ScriptedConnector(std::shared_ptr<ScriptedDatabase::State> state) : state_(std::move(state)) {}
  base::Result<std::unique_ptr<driver::Conn>> connect() override {
    return std::unique_ptr<driver::Conn>(std::make_unique<ScriptedConn>(state_));
  }

 private:
  std::shared_ptr<ScriptedDatabase::State> state_;
};

}  // namespace

ScriptedDatabase::ScriptedDatabase(Script script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  pool_ = driver::makePool(std::make_unique<ScriptedConnector>(state_));
}

std::vector<Call> ScriptedDatabase::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

}  // namespace sql::testing
