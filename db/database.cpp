#include "db/database.h"

#include <mutex>
#include <utility>

namespace db {
namespace {

std::mutex mu;
std::shared_ptr<sql::Pool>& current() {
  static std::shared_ptr<sql::Pool> pool;
  return pool;
}

}  // namespace

base::Result<std::shared_ptr<sql::Pool>> open(std::string_view connStr) {
  auto opened = sql::Pool::open(connStr);
  if (!opened) return opened.error();
  setPool(*opened);
  return opened;
}

std::shared_ptr<sql::Pool> pool() {
  std::lock_guard lock(mu);
  return current();
}

void setPool(std::shared_ptr<sql::Pool> pool) {
  std::lock_guard lock(mu);
  current() = std::move(pool);
}

}  // namespace db
