// The connection pool and the row cursor, independent of ODBC.
//
// Connections are made on demand with no upper limit; at most two idle ones
// are kept (one given back while two are idle is closed); there is no
// lifetime or idle timeout. A statement whose connection fails before any
// reply is tried again: twice on a pooled connection (or a new one when none
// is idle), then once on a new connection. A broken connection is closed,
// never given back.
#include <mutex>
#include <optional>
#include <utility>

#include "lib/sql/driver.h"
#include "lib/sql/sql.h"

namespace sql {
namespace {

constexpr size_t kMaxIdle = 2;
constexpr int kAttempts = 3;  // the last one always on a new connection

struct PoolState {
  explicit PoolState(std::unique_ptr<driver::Connector> c) : connector(std::move(c)) {}

  base::Result<std::unique_ptr<driver::Conn>> take(bool forceNew) {
    if (!forceNew) {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // The most recently used one: the likeliest to be alive.
        auto conn = std::move(idle.back());
        idle.pop_back();
        return conn;
      }
    }
    auto conn = connector->connect();
    if (!conn) return conn.error();
    std::lock_guard lock(mu);
    ++open;
    return std::move(*conn);
  }

  void giveBack(std::unique_ptr<driver::Conn> conn) {
    if (!conn) return;
    const bool keep = conn->usable();
    {
      std::lock_guard lock(mu);
      if (keep && idle.size() < kMaxIdle) {
        idle.push_back(std::move(conn));
        return;
      }
      --open;
    }
    conn.reset();  // closes it, outside the lock
  }

  void discard(std::unique_ptr<driver::Conn> conn) {
    {
      std::lock_guard lock(mu);
      --open;
    }
    conn.reset();
  }

  std::unique_ptr<driver::Connector> connector;
  mutable std::mutex mu;
  std::vector<std::unique_ptr<driver::Conn>> idle;
  size_t open = 0;
};

}  // namespace

// ---- Rows ----

class Rows::Impl {
 public:
  Impl(std::shared_ptr<PoolState> p, std::unique_ptr<driver::Conn> c, std::unique_ptr<driver::Cursor> cur)
      : pool(std::move(p)), conn(std::move(c)), cursor(std::move(cur)) {}
  ~Impl() { close(); }

  void close() {
    if (closed) return;
    closed = true;
    onRow = false;
    cursor.reset();  // the statement goes before its connection is reused
    pool->giveBack(std::move(conn));
  }

  std::shared_ptr<PoolState> pool;
  std::unique_ptr<driver::Conn> conn;
  std::unique_ptr<driver::Cursor> cursor;
  std::optional<base::Error> error;
  bool onRow = false;
  bool closed = false;
};

Rows::Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

bool Rows::next() {
  if (!impl_ || impl_->closed) return false;
  auto step = impl_->cursor->next();
  if (!step) {
    impl_->error = step.error();
    impl_->close();
    return false;
  }
  if (!*step) {
    impl_->close();  // read to the end: the connection goes back at once
    return false;
  }
  impl_->onRow = true;
  return true;
}

base::Result<RowView> Rows::view() {
  if (!impl_ || impl_->closed) return base::makeError("sql: Rows are closed", make_error_code(Errc::kDriver));
  if (!impl_->onRow) return base::makeError("sql: Scan called without calling Next", make_error_code(Errc::kDriver));
  return impl_->cursor->view();
}

base::Result<Row> Rows::read() {
  auto view = this->view();
  if (!view) return view.error();
  return Row(view->begin(), view->end());
}

const base::Error* Rows::err() const {
  if (!impl_ || !impl_->error) return nullptr;
  return &*impl_->error;
}

std::vector<std::string> Rows::columns() const {
  return impl_ && !impl_->closed ? impl_->cursor->columns() : std::vector<std::string>{};
}

void Rows::close() {
  if (impl_) impl_->close();
}

// ---- Pool ----

class Pool::Impl {
 public:
  explicit Impl(std::unique_ptr<driver::Connector> connector)
      : state(std::make_shared<PoolState>(std::move(connector))) {}
  std::shared_ptr<PoolState> state;
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

base::Result<Rows> Pool::query(std::string_view statement, const std::vector<std::string>& args) {
  auto& state = impl_->state;
  std::optional<base::Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto conn = state->take(attempt == kAttempts - 1);
    if (!conn) return conn.error();
    driver::Execution run = (*conn)->execute(statement, args);
    if (run.cursor) {
      return Rows(std::make_unique<Rows::Impl>(state, std::move(*conn), std::move(run.cursor)));
    }
    if (run.badConnection) {
      state->discard(std::move(*conn));
      last = std::move(run.error);
      continue;
    }
    state->giveBack(std::move(*conn));
    return run.error ? std::move(*run.error) : base::makeError("mssql: statement failed", make_error_code(Errc::kDriver));
  }
  return last ? std::move(*last) : base::makeError("driver: bad connection", make_error_code(Errc::kConnectionLost));
}

base::Result<Row> Pool::queryRow(std::string_view statement, const std::vector<std::string>& args) {
  auto rows = query(statement, args);
  if (!rows) return rows.error();
  if (!rows->next()) {
    if (const base::Error* e = rows->err()) return *e;
    return base::makeError(std::string(kNoRows), make_error_code(Errc::kNoRows));
  }
  auto row = rows->read();
  // One more step finds the end of a one-row answer and reads the rest of
  // the reply, which is cheaper than having the close cancel it.
  rows->next();
  rows->close();
  return row;
}

base::Status Pool::ping() {
  auto rows = query("SELECT 1");
  if (!rows) return rows.error();
  while (rows->next()) {
  }
  if (const base::Error* e = rows->err()) return *e;
  return {};
}

size_t Pool::idleCount() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->idle.size();
}

size_t Pool::openCount() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->open;
}

std::shared_ptr<Pool> driver::makePool(std::unique_ptr<Connector> connector) {
  return std::make_shared<Pool>(std::make_unique<Pool::Impl>(std::move(connector)));
}

}  // namespace sql
