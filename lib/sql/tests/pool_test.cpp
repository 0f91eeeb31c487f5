// The pool's rules with fake connections: idle limit, retry of a statement
// whose connection died while idle, no reuse of broken connections.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/sql/driver.h"
#include "lib/sql/sql.h"

namespace sql {
namespace {

// What the fake server side knows and counts.
struct World {
  // Taken by the connector and the connections, because ConcurrentCallers reaches them from eight
  // threads. The test bodies read the counters without it, at points where their own threads are
  // not running.
  std::mutex mu;
  // Counts successes only; a refused attempt returns before the increment.
  int connects = 0;
  int closed = 0;
  int executes = 0;
  bool refuse = false;          // connect fails
  bool bornBroken = false;      // new connections die before their first reply
  std::vector<bool*> alive;     // the "server restart" switch of each open connection
};

// Yields rows numbered from 1 in a single column, or fails at the first next() when it was made to
// break.
class FakeCursor : public driver::Cursor {
 public:
  FakeCursor(int rows, bool breakWhileReading, bool* broken)
      : rows_(rows), breakWhileReading_(breakWhileReading), broken_(broken) {}
  const std::vector<std::string>& columns() const override { return columns_; }
  base::Result<bool> next() override {
    // The flag belongs to the connection, so setting it also turns the connection's usable() to
    // false. A pool that asks after the failed read learns that this one must not be kept.
    if (breakWhileReading_) {
      *broken_ = true;
      return base::makeError("mssql: lost the connection with host 'fake:1433': Read from the server failed");
    }
    // at_ goes up before true is returned, so the first row reads "1". With three rows the values
    // are 1, 2 and 3, and the fourth call returns false.
    if (at_ >= rows_) return false;
    ++at_;
    return true;
  }
  // The span points at view_, which points into text_. A row obtained here therefore holds only
  // until the next view() call or the end of the cursor.
  base::Result<std::span<const std::string_view>> view() override {
    text_ = std::to_string(at_);
    view_ = text_;
    return std::span<const std::string_view>(&view_, 1);
  }

 private:
  std::vector<std::string> columns_ = {"N"};
  std::string text_;
  std::string_view view_;
  int rows_;
  int at_ = 0;
  bool breakWhileReading_;
  // Not owned: it points into the FakeConn that made the cursor, which has to outlive it.
  bool* broken_;
};

class FakeConn : public driver::Conn {
 public:
  explicit FakeConn(World* w) : w_(w) {
    std::lock_guard lock(w_->mu);
    broken_ = w_->bornBroken;
    // Registers the address of this object's own flag, so the object must stay where it is; the
    // destructor takes the address out again, or killAll would write through a dangling pointer.
    w_->alive.push_back(&broken_);
  }
  ~FakeConn() override {
    std::lock_guard lock(w_->mu);
    ++w_->closed;
    std::erase(w_->alive, &broken_);
  }
  // Three outcomes: a broken connection gives an error marked badConnection, "bad sql" gives an
  // error without that mark, and other statements give a cursor. The retry tests rest on the
  // difference between the first two.
  driver::Execution execute(std::string_view statement, const std::vector<std::string>&) override {
    {
      std::lock_guard lock(w_->mu);
      // Counted before the broken flag is looked at, so attempts on dead connections show up in
      // the total.
      ++w_->executes;
    }
    driver::Execution run;
    if (broken_) {
      run.error = base::makeError("mssql: lost the connection with host 'fake:1433': Write to the server failed");
      run.badConnection = true;
      return run;
    }
    if (statement == "bad sql") {
      run.error = base::makeError("mssql: Incorrect syntax near 'sql'.");
      return run;
    }
    const bool breaks = statement == "break while reading";
    run.cursor = std::make_unique<FakeCursor>(statement == "none" ? 0 : 3, breaks, &broken_);
    return run;
  }
  bool usable() override { return !broken_; }

 private:
  World* w_;
  bool broken_ = false;
};

class FakeConnector : public driver::Connector {
 public:
  explicit FakeConnector(World* w) : w_(w) {}
  base::Result<std::unique_ptr<driver::Conn>> connect() override {
    {
      // The lock ends with this block because the FakeConn constructor below takes the same mutex,
      // and std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(w_->mu);
      if (w_->refuse) return base::makeError("mssql: login error: Login failed for user 'web'.");
      ++w_->connects;
    }
    return std::unique_ptr<driver::Conn>(std::make_unique<FakeConn>(w_));
  }

 private:
  World* w_;
};

class PoolTest : public ::testing::Test {
 protected:
  // Declared before the pool so that it is destroyed after it: connections still pooled at the end
  // write to the world in their destructors.
  World world;
  std::shared_ptr<Pool> pool = driver::makePool(std::make_unique<FakeConnector>(&world));

  // Only flips the flags. The pool gets no notice and finds out when it next uses a connection.
  void killAll() {
    std::lock_guard lock(world.mu);
    for (bool* b : world.alive) *b = true;
  }
};

TEST_F(PoolTest, KeepsAtMostTwoIdle) {
  // Holding the Rows keeps their connections in use, so each of the four queries has to open a new
  // one.
  std::vector<Rows> open;
  for (int i = 0; i < 4; ++i) {
    auto rows = pool->query("select");
    ASSERT_TRUE(rows.ok());
    open.push_back(std::move(*rows));
  }
  EXPECT_EQ(pool->openCount(), 4u);
  EXPECT_EQ(pool->idleCount(), 0u);
  open.clear();  // destruction gives each connection back
  EXPECT_EQ(pool->idleCount(), 2u);
  EXPECT_EQ(pool->openCount(), 2u);
  EXPECT_EQ(world.closed, 2);
  // The idle ones are reused, no new connection.
  ASSERT_TRUE(pool->queryRow("select").ok());
  // Still four: the last query ran on one of the two idle connections.
  EXPECT_EQ(world.connects, 4);
}

TEST_F(PoolTest, RowsGiveTheConnectionBackAtTheEndAndOnClose) {
  auto rows = pool->query("select");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(pool->idleCount(), 0u);
  int n = 0;
  while (rows->next()) {
    auto row = rows->read();
    ASSERT_TRUE(row.ok());
    EXPECT_EQ((*row)[0], std::to_string(++n));
  }
  EXPECT_EQ(n, 3);
  // next() returns false both at the end and on failure; a null err() is what tells the two apart.
  EXPECT_EQ(rows->err(), nullptr);
  // The connection is back although rows is still alive: reaching the end released it, not the
  // destructor.
  EXPECT_EQ(pool->idleCount(), 1u);
  // After the end there is no current row, so read() fails instead of repeating the last one.
  EXPECT_FALSE(rows->read().ok());

  auto early = pool->query("select");
  ASSERT_TRUE(early.ok() && early->next());
  // Closed after one row of three; the unread rest does not keep the connection from being pooled.
  early->close();
  EXPECT_EQ(pool->idleCount(), 1u);
  EXPECT_EQ(world.connects, 1);
}

TEST_F(PoolTest, RetriesWhenPooledConnectionsDiedWhileIdle) {
  {
    auto a = pool->query("select");
    // a still holds its connection here, so b opens a second one and the block leaves two idle.
    auto b = pool->query("select");
    ASSERT_TRUE(a.ok() && b.ok());
  }
  ASSERT_EQ(pool->idleCount(), 2u);
  killAll();  // the server restarted
  auto row = pool->queryRow("select");
  ASSERT_TRUE(row.ok()) << row.error().text;
  // Two attempts on the dead pooled ones, then one on a new connection.
  EXPECT_EQ(world.executes, 2 + 3);
  EXPECT_EQ(world.connects, 3);
  EXPECT_EQ(world.closed, 2);  // the dead ones are closed, not pooled again
  EXPECT_EQ(pool->idleCount(), 1u);
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST_F(PoolTest, GivesUpAfterThreeAttempts) {
  // Each attempt opens a connection, fails on it and closes it, so three attempts show as three
  // connects and three executes. The caller gets the statement's error and nothing stays open.
  world.bornBroken = true;
  auto rows = pool->query("select");
  ASSERT_FALSE(rows.ok());
  EXPECT_NE(rows.error().text.find("Write to the server failed"), std::string::npos);
  EXPECT_EQ(world.executes, 3);
  EXPECT_EQ(world.connects, 3);
  EXPECT_EQ(pool->openCount(), 0u);
  EXPECT_EQ(pool->idleCount(), 0u);
}

TEST_F(PoolTest, ServerErrorIsNotRetriedAndKeepsTheConnection) {
  auto rows = pool->query("bad sql");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text, "mssql: Incorrect syntax near 'sql'.");
  EXPECT_EQ(world.executes, 1);
  // The server answered, so the connection is still good and goes back to the pool.
  EXPECT_EQ(pool->idleCount(), 1u);
}

TEST_F(PoolTest, BreakWhileReadingFailsAndDropsTheConnection) {
  auto rows = pool->query("break while reading");
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE(rows->next());
  ASSERT_NE(rows->err(), nullptr);
  EXPECT_NE(rows->err()->text.find("Read from the server failed"), std::string::npos);
  // Once a cursor was handed out the statement is not sent again, even though the connection died.
  EXPECT_EQ(world.executes, 1);
  EXPECT_EQ(pool->idleCount(), 0u);
  EXPECT_EQ(pool->openCount(), 0u);
  EXPECT_EQ(world.closed, 1);

  auto row = pool->queryRow("break while reading");
  ASSERT_FALSE(row.ok());
  // queryRow meets the break in its own read and does not repeat the statement either: the count
  // goes from 1 to 2.
  EXPECT_EQ(world.executes, 2);
}

TEST_F(PoolTest, ConnectFailureAndNoRows) {
  world.refuse = true;
  auto failed = pool->queryRow("select");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "mssql: login error: Login failed for user 'web'.");
  // Nothing is pooled yet, so ping has to connect and meets the same refusal.
  EXPECT_FALSE(pool->ping().ok());
  world.refuse = false;
  EXPECT_TRUE(pool->ping().ok());
  auto none = pool->queryRow("none");
  ASSERT_FALSE(none.ok());
  // The statement itself succeeds; it is the missing first row that queryRow turns into an error.
  EXPECT_TRUE(isNoRows(none.error()));
  EXPECT_EQ(pool->idleCount(), 1u);
}

TEST_F(PoolTest, ConcurrentCallers) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Failures are summed in an atomic and checked after the joins, so the workers make no
        // assertions themselves.
        if (!pool->queryRow("select").ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // How many connections were opened depends on scheduling, so the checks are relations instead of
  // fixed counts: at most two idle, none in use, and opened minus closed equal to what the pool
  // says is open.
  EXPECT_LE(pool->idleCount(), 2u);
  EXPECT_EQ(pool->openCount(), pool->idleCount());
  EXPECT_EQ(world.connects - world.closed, static_cast<int>(pool->openCount()));
}

}  // namespace
}  // namespace sql
